#!/usr/bin/env python3
"""The gap chart of prvosito-kontrola, as a reader of the SVG sees it.

Runs the checker on prime files and statistics files made here, parses each
chart with xml.etree (a file that is not well-formed XML fails here), and
compares its bars with gaps counted independently in this script: one bar
per gap, the count it carries, its height on the logarithmic axis, its
colour (multiples of 6 stand out), and a title that names the file and its
prime count. Files at the ends of the 64-bit range (gaps near 2^64, counts
near 2^63) must give a chart in bounded memory and time, with every bar
visible beside the axis and tick labels that stand under their gap and do
not overlap. Usage: gap_chart_test.py PATH_TO_PRVOSITO_KONTROLA
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
CANVAS_WIDTH = 1200
# The widest digit of a 14 px sans-serif font: DejaVu Sans draws 8.9 px.
DIGIT_WIDTH = 9.0
MEMORY_LIMIT = 1 << 30   # far above what one chart needs, even under a sanitizer
TIME_LIMIT_S = 120


def first_primes(count):
    limit = 300000
    sieve = bytearray([1]) * (limit + 1)
    sieve[0:2] = b"\0\0"
    for p in range(2, int(limit**0.5) + 1):
        if sieve[p]:
            sieve[p * p :: p] = bytearray(len(sieve[p * p :: p]))
    primes = [n for n in range(limit + 1) if sieve[n]]
    assert len(primes) >= count
    return primes[:count]


def gaps_of(values):
    counts = {}
    for before, after in zip(values, values[1:]):
        counts[after - before] = counts.get(after - before, 0) + 1
    return counts


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except FileNotFoundError:
        pass
    return 0


def run(checker, folder, *args):
    """The checker's status, stdout and stderr; it is killed, and the test
    fails, when its memory passes MEMORY_LIMIT or its time TIME_LIMIT_S."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen([checker, *args], cwd=folder, stdout=out, stderr=err, text=True)
        deadline = time.monotonic() + TIME_LIMIT_S
        while process.poll() is None:
            rss = resident_bytes(process.pid)
            if rss > MEMORY_LIMIT or time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise AssertionError(f"{args}: killed at {rss} bytes resident")
            time.sleep(0.01)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, process.returncode, out.read(), err.read())


def write_values(folder, name, values):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(struct.pack(f"<{len(values)}q", *values))


def axes(root):
    """The x of the vertical axis and the two ends of the horizontal one."""
    vertical, horizontal = None, None
    for line in root.iter(SVG + "line"):
        if line.get("class") != "axis":
            continue
        x1, y1, x2, y2 = (float(line.get(k)) for k in ("x1", "y1", "x2", "y2"))
        if x1 == x2 and y2 - y1 > 100:
            vertical = x1
        elif y1 == y2:
            horizontal = (x1, x2)
    assert vertical is not None and horizontal is not None
    return vertical, horizontal


def chart_bars(root):
    """Each bar's gap and count, after checking its height on the log scale,
    that it stands on the axis, clear of the vertical axis and inside the
    plot, and wide enough to be seen."""
    bottom = float(root.get("data-log-bottom"))
    top = float(root.get("data-log-top"))
    plot_top = float(root.get("data-plot-top"))
    plot_height = float(root.get("data-plot-height"))
    vertical, (_, plot_right) = axes(root)
    bars = {}
    colours = {}
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") != "bar":
            continue
        gap, count = int(rect.get("data-gap")), int(rect.get("data-count"))
        assert gap not in bars, f"two bars for gap {gap}"
        x, width = float(rect.get("x")), float(rect.get("width"))
        y, height = float(rect.get("y")), float(rect.get("height"))
        expected = plot_height * (math.log10(count) - bottom) / (top - bottom)
        assert abs(height - expected) < 0.02, f"gap {gap}: height {height}, log scale says {expected}"
        assert abs(y + height - (plot_top + plot_height)) < 0.02, f"gap {gap} does not stand on the axis"
        assert width >= 1.5, f"gap {gap}: a bar {width} px wide cannot be seen"
        assert x >= vertical + 3, f"gap {gap}: the bar at {x} touches the axis at {vertical}"
        assert x + width <= plot_right, f"gap {gap}: the bar ends at {x + width}, past the plot"
        assert rect.find(SVG + "title").text == f"medzera {gap}: {count}x"
        bars[gap] = count
        colours[gap] = rect.get("fill")
    return bars, colours


def chart_title(root):
    titles = [t for t in root.iter(SVG + "text") if t.get("class") == "title"]
    assert len(titles) == 1
    return titles[0].text


def gap_ticks(root, largest_gap):
    """The gaps labelled under the axis, after checking that each label is a
    gap of the axis, has its tick at that gap's place, covers it, stays on
    the canvas and overlaps no other label."""
    left = float(root.get("data-plot-left"))
    width = float(root.get("data-plot-width"))
    slots = float(root.get("data-gap-slots"))
    axis_y = float(root.get("data-plot-top")) + float(root.get("data-plot-height"))
    tick_lines = [float(line.get("x1")) for line in root.iter(SVG + "line")
                  if line.get("class") == "axis" and line.get("x1") == line.get("x2")
                  and float(line.get("y1")) == axis_y]
    boxes = []
    for label in root.iter(SVG + "text"):
        if label.get("class") != "gap-tick":
            continue
        gap = int(label.text)
        assert 1 <= gap <= largest_gap, f"a tick at {gap}, off the axis of gaps 1 to {largest_gap}"
        at = left + width * (gap - 0.5) / slots
        assert any(abs(x - at) < 0.02 for x in tick_lines), f"no tick line under label {gap} at {at}"
        x, span = float(label.get("x")), DIGIT_WIDTH * len(label.text)
        assert label.get("text-anchor") == "middle"
        box = (x - span / 2, x + span / 2)
        assert box[0] - 0.01 <= at <= box[1] + 0.01, f"label {gap} at {box} is not over its tick {at}"
        assert 0 <= box[0] and box[1] <= CANVAS_WIDTH, f"label {gap} at {box} leaves the canvas"
        boxes.append((box, gap))
    boxes.sort()
    for (one, first), (other, second) in zip(boxes, boxes[1:]):
        assert one[1] <= other[0], f"labels {first} and {second} overlap"
    return sorted(gap for _, gap in boxes)


def chart(path, largest_gap):
    root = ET.parse(path).getroot()
    assert root.tag == SVG + "svg", root.tag
    bars, colours = chart_bars(root)
    return bars, colours, chart_title(root), gap_ticks(root, largest_gap)


def expect_sixes_stand_out(colours):
    six = {colours[g] for g in colours if g % 6 == 0}
    other = {colours[g] for g in colours if g % 6 != 0}
    assert len(six) == 1 and len(other) == 1 and six != other, (six, other)


def gap_text(counts):
    return "Medzera;Pocet_vyskytov\n" + "".join(f"{g};{counts[g]}\n" for g in sorted(counts))


def draw(checker, folder, name, largest_gap):
    result = run(checker, folder, "--medzery", "--graf", "chart.svg", name)
    assert result.returncode == 0 and result.stdout == "Graf medzier je v subore chart.svg.\n", result
    return chart(os.path.join(folder, "chart.svg"), largest_gap)


def test_prime_file(checker, folder):
    primes = first_primes(20000)
    name = "a&b <c>.bin"  # markup in the name must not break the XML
    write_values(folder, name, primes)
    expected = gaps_of(primes)

    text = run(checker, folder, "--medzery", name)
    assert text.returncode == 0 and text.stdout == gap_text(expected), text

    bars, colours, title, ticks = draw(checker, folder, name, max(expected))
    assert bars == expected
    assert name in title and "20000 prvocisiel" in title, title
    expect_sixes_stand_out(colours)
    assert {1, 6, 12}.issubset(ticks), ticks


# Files whose gaps stretch the axis: the smallest gaps must keep a visible
# bar and a label, the largest must neither wrap the ticks around 2^64 nor
# crowd their labels. Each row: the values, and gaps that must be labelled.
EDGE_FILES = [
    ("a gap of 300, where ticks fall on multiples of 30", first_primes(20000)[:-1] + [first_primes(20000)[-2] + 300],
     {1, 6}),
    ("the largest gap there is, 2^64 - 1", [INT64_MIN, INT64_MAX], set()),
    ("gaps 1 and 2 beside one near 1.8e19", [-9 * 10**18, -9 * 10**18 + 1, -9 * 10**18 + 3, 9 * 10**18], {1}),
    ("a gap past the last step that fits in 64 bits", [-(6 * 10**18), 65 * 10**17], set()),
    ("a gap that is a tick step", [-(3 * 10**18), 3 * 10**18], {6 * 10**18}),
]


def test_ends_of_the_range(checker, folder):
    for what, values, labelled in EDGE_FILES:
        write_values(folder, "edge.bin", values)
        expected = gaps_of(values)
        text = run(checker, folder, "--medzery", "edge.bin")
        assert text.returncode == 0 and text.stdout == gap_text(expected), (what, text)
        bars, _, _, ticks = draw(checker, folder, "edge.bin", max(expected))
        assert bars == expected, what
        assert labelled.issubset(ticks), (what, ticks)
        # What --medzery prints is a statistics file that reads back as it is.
        with open(os.path.join(folder, "edge.txt"), "w") as out:
            out.write(text.stdout)
        again = run(checker, folder, "--medzery", "edge.txt")
        assert again.returncode == 0 and again.stdout == text.stdout, (what, again)
        bars, _, _, _ = draw(checker, folder, "edge.txt", max(expected))
        assert bars == expected, what
        print(f"  {what}: ok")


def test_statistics_file(checker, folder):
    for counts in ({2: 5, 4: 3, 6: 10, 12: 1, 30: 1000000}, {1: INT64_MAX, 6: 1, 2**64 - 1: INT64_MAX}):
        with open(os.path.join(folder, "statistika_medzier.txt"), "w") as out:
            out.write(gap_text(counts))
        bars, colours, title, _ = draw(checker, folder, "statistika_medzier.txt", max(counts))
        assert bars == counts
        # The total is exact, however large.
        assert "statistika_medzier.txt" in title and f"({sum(counts.values())} medzier)" in title, title
        expect_sixes_stand_out(colours)


def main():
    checker = os.path.abspath(sys.argv[1])
    for test in (test_prime_file, test_ends_of_the_range, test_statistics_file):
        with tempfile.TemporaryDirectory(prefix="prvosito-chart-") as folder:
            test(checker, folder)
        print(f"{test.__name__}: ok")


if __name__ == "__main__":
    main()
