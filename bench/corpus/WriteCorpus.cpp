// Writes a benchmark corpus to a file, to time the front end on it:
//   tarnwick_write_corpus prose MEGABYTES FILE | table ROWS FILE
// and the sparse corpus of the same shapes: sparse-prose MEGABYTES FILE | sparse-table ROWS FILE
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/DenseCorpus.hpp"
#include "bench/ScanningCorpus.hpp"

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "prose" && kind != "table" && kind != "sparse-prose" && kind != "sparse-table") {
        std::cerr << "usage: tarnwick_write_corpus [sparse-]prose MEGABYTES FILE | [sparse-]table ROWS FILE\n";
        return 2;
    }
    const auto amount = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    std::string text;
    if (kind == "prose") text = tarnwick::bench::DenseCorpus().prose(amount << 20);
    else if (kind == "table") text = tarnwick::bench::DenseCorpus().customers(amount);
    // The seeds of the scanning benchmarks.
    else if (kind == "sparse-prose") text = tarnwick::bench::Corpus(1).prose(amount << 20);
    else text = tarnwick::bench::Corpus(2).customers(amount);
    std::ofstream file(argv[3], std::ios::binary);
    file << text;
    return file.good() ? 0 : 1;
}
