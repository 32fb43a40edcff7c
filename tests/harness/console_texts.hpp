// The program's own console texts, byte for byte, as the end-to-end tests
// expect them, and the one figure that differs from run to run masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace prvosito_test {

inline const std::string banner = "--- MAXIMALNA PARALELIZACIA S KONTROLOU VYKONU ---\n";
inline const std::string target_prompt = "Zadaj cielovy pocet prvocisiel (napr. 1000000000): ";
inline const std::string percent_prompt = "Zadaj kolko % vykonu CPU chces pouzit (1 - 100): ";
// The only non-ASCII byte pair the program prints: "ý" in UTF-8.
inline const std::string bad_percent_line = "Neplatne percento v\xC3\xBD" "konu.\n";
inline const std::string first_progress = "\rVlakno 0 Progres: 0.0 % | Spracovava sa... ";
inline const std::string final_progress = "\rVlakno 0 Progres: 100.0 %\n";
inline const std::string merging_line =
    "Vypocty ukoncene. Spajam a orezavam docasne subory na presny pocet...\n";
inline const std::string done_lines = "\n=== HOTOVO ===\n";
inline const std::string masked_time_line = "Celkovy cas: #.## s\n";
inline const std::string exit_pause = "\nStlac Enter pre ukoncenie...";

inline const std::string prime_file = "tmp.bin";
inline const std::string stats_file = "statistika_medzier.txt";

// The allocation line, without the empty line that follows the questions.
inline std::string allocation_text(int workers, int threads, int percent)
{
    return "Alokujem " + std::to_string(workers) + " z " + std::to_string(threads) + " jadier CPU (zvolenych " +
           std::to_string(percent) + "% vykonu)...\n";
}

inline std::string report_lines(std::int64_t count, std::int64_t last)
{
    return "Presny pocet zapisanych prvocisiel: " + std::to_string(count) + "\n" +
           "Posledne prvocislo (index " + std::to_string(count) + "): " + std::to_string(last) + "\n";
}

// The elapsed time is the one figure that differs from run to run: a line
// "Celkovy cas: <digits>.<two digits> s" becomes masked_time_line. Anything
// else is left as it is, so a malformed time shows up in the comparison.
inline std::string mask_elapsed_time(std::string out)
{
    const std::string label = "Celkovy cas: ";
    const std::size_t start = out.find(label);
    if (start == std::string::npos) return out;
    const auto is_digit = [&](std::size_t i) { return i < out.size() && out[i] >= '0' && out[i] <= '9'; };
    std::size_t end = start + label.size();
    if (!is_digit(end)) return out;
    while (is_digit(end)) ++end;
    if (out.compare(end, 1, ".") != 0 || !is_digit(end + 1) || !is_digit(end + 2)) return out;
    end += 3;
    if (out.compare(end, 3, " s\n") != 0) return out;
    return out.replace(start, end + 3 - start, masked_time_line);
}
inline const std::string progress_text = "Spracovava sa... ";
inline const std::string folder_taken = "Chyba: v tomto priecinku prave bezi iny vypocet prvosita.\n";

}  // namespace prvosito_test
