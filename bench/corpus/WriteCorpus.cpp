// Writes a benchmark corpus to a file, to time the front end on it:
//   tarnwick_write_corpus prose MEGABYTES FILE | table ROWS FILE
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/DenseCorpus.hpp"

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[1] : "";
    if (kind != "prose" && kind != "table") {
        std::cerr << "usage: tarnwick_write_corpus prose MEGABYTES FILE | table ROWS FILE\n";
        return 2;
    }
    const auto amount = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    tarnwick::bench::DenseCorpus corpus;
    const std::string text = kind == "prose" ? corpus.prose(amount << 20) : corpus.customers(amount);
    std::ofstream file(argv[3], std::ios::binary);
    file << text;
    return file.good() ? 0 : 1;
}
