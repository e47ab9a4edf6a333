// Writes a benchmark corpus to a file, to time the front end on it:
//   tarnwick_write_corpus prose MEGABYTES FILE | table ROWS FILE
// dense with personal data, or the sparse corpus with "sparse-prose" and "sparse-table".
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/DenseCorpus.hpp"
#include "bench/ScanningCorpus.hpp"

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[1] : "";
    const bool sparse = kind.rfind("sparse-", 0) == 0;
    const std::string shape = sparse ? kind.substr(7) : kind;
    if (shape != "prose" && shape != "table") {
        std::cerr << "usage: tarnwick_write_corpus [sparse-]prose MEGABYTES FILE | [sparse-]table ROWS FILE\n";
        return 2;
    }
    const auto amount = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    std::string text;
    if (sparse) {
        tarnwick::bench::Corpus corpus(1);
        text = shape == "prose" ? corpus.prose(amount << 20) : corpus.customers(amount);
    } else {
        tarnwick::bench::DenseCorpus corpus;
        text = shape == "prose" ? corpus.prose(amount << 20) : corpus.customers(amount);
    }
    std::ofstream file(argv[3], std::ios::binary);
    file << text;
    return file.good() ? 0 : 1;
}
