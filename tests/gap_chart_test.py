#!/usr/bin/env python3
"""The gap chart of prvosito-kontrola, as a reader of the SVG sees it.

Runs the checker on prime files and statistics files made here, parses each
chart with xml.etree (a file that is not well-formed XML fails here), and
compares its bars with gaps counted independently in this script: one bar
per gap, the count it carries, its height on the logarithmic axis, its
colour (multiples of 6 stand out), and a title that names the file and its
prime count. Usage: gap_chart_test.py PATH_TO_PRVOSITO_KONTROLA
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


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


def run(checker, folder, *args):
    return subprocess.run([checker, *args], cwd=folder, capture_output=True, text=True, timeout=120)


def chart_bars(path):
    root = ET.parse(path).getroot()
    assert root.tag == SVG + "svg", root.tag
    bottom = float(root.get("data-log-bottom"))
    top = float(root.get("data-log-top"))
    plot_top = float(root.get("data-plot-top"))
    plot_height = float(root.get("data-plot-height"))
    bars = {}
    colours = {}
    for rect in root.iter(SVG + "rect"):
        if rect.get("class") != "bar":
            continue
        gap, count = int(rect.get("data-gap")), int(rect.get("data-count"))
        assert gap not in bars, f"two bars for gap {gap}"
        y, height = float(rect.get("y")), float(rect.get("height"))
        expected = plot_height * (math.log10(count) - bottom) / (top - bottom)
        assert abs(height - expected) < 0.02, f"gap {gap}: height {height}, log scale says {expected}"
        assert abs(y + height - (plot_top + plot_height)) < 0.02, f"gap {gap} does not stand on the axis"
        assert rect.find(SVG + "title").text == f"medzera {gap}: {count}x"
        bars[gap] = count
        colours[gap] = rect.get("fill")
    titles = [t for t in root.iter(SVG + "text") if t.get("class") == "title"]
    assert len(titles) == 1
    return bars, colours, titles[0].text


def expect_sixes_stand_out(colours):
    six = {colours[g] for g in colours if g % 6 == 0}
    other = {colours[g] for g in colours if g % 6 != 0}
    assert len(six) == 1 and len(other) == 1 and six != other, (six, other)


def test_prime_file(checker, folder):
    primes = first_primes(20000)
    name = "a&b <c>.bin"  # markup in the name must not break the XML
    with open(os.path.join(folder, name), "wb") as out:
        out.write(struct.pack(f"<{len(primes)}q", *primes))
    expected = gaps_of(primes)

    text = run(checker, folder, "--medzery", name)
    assert text.returncode == 0, text
    lines = text.stdout.splitlines()
    assert lines[0] == "Medzera;Pocet_vyskytov"
    assert {int(g): int(c) for g, c in (line.split(";") for line in lines[1:])} == expected

    chart = run(checker, folder, "--medzery", "--graf", "chart.svg", name)
    assert chart.returncode == 0 and chart.stdout == "Graf medzier je v subore chart.svg.\n", chart
    bars, colours, title = chart_bars(os.path.join(folder, "chart.svg"))
    assert bars == expected
    assert name in title and "20000 prvocisiel" in title, title
    expect_sixes_stand_out(colours)


def test_statistics_file(checker, folder):
    counts = {2: 5, 4: 3, 6: 10, 12: 1, 30: 1000000}
    with open(os.path.join(folder, "statistika_medzier.txt"), "w") as out:
        out.write("Medzera;Pocet_vyskytov\n" + "".join(f"{g};{c}\n" for g, c in counts.items()))
    chart = run(checker, folder, "--medzery", "--graf", "stats.svg", "statistika_medzier.txt")
    assert chart.returncode == 0, chart
    bars, colours, title = chart_bars(os.path.join(folder, "stats.svg"))
    assert bars == counts
    assert "statistika_medzier.txt" in title and f"{sum(counts.values())} medzier" in title, title
    expect_sixes_stand_out(colours)


def main():
    checker = os.path.abspath(sys.argv[1])
    for test in (test_prime_file, test_statistics_file):
        with tempfile.TemporaryDirectory(prefix="prvosito-chart-") as folder:
            test(checker, folder)
        print(f"{test.__name__}: ok")


if __name__ == "__main__":
    main()
