// Runs a fuzz target on files instead of under libFuzzer: every file named on
// the command line, and every file of every folder named there (sorted, files
// starting with '.' skipped), once each, under the memory bound. A failing
// input aborts the run with its file name. Used by CTest to replay each
// target's corpus and regressions on every test run.
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

bool ReadFile(const fs::path& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(arg, ec)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input to run\n");
        return 2;
    }

    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::int64_t largestPeak = 0;
    std::string largestName;
    double largestRatio = 0;
    std::string largestRatioName;
    for (const fs::path& path : inputs) {
        std::vector<char> bytes;
        if (!ReadFile(path, bytes)) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        // A block of exactly the input's size, as libFuzzer passes it, so a
        // sanitizer sees any read past its end.
        const std::size_t size = bytes.size();
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size ? size : 1]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        const std::string name = path.string();
        fuzz::SetInputName(name.c_str());
        // The target brackets its own run with fuzz::TInputScope.
        LLVMFuzzerTestOneInput(data.get(), size);
        fuzz::SetInputName(nullptr);
        const std::int64_t peak = fuzz::LastPeak();
        if (peak > largestPeak) {
            largestPeak = peak;
            largestName = name;
        }
        const double ratio = double(peak) / double(size ? size : 1);
        if (ratio > largestRatio) {
            largestRatio = ratio;
            largestRatioName = name;
        }
    }
    std::printf("replayed %zu inputs; largest peak %lld bytes (%s); largest peak per input byte %.0f (%s)\n",
                inputs.size(), static_cast<long long>(largestPeak), largestName.c_str(), largestRatio,
                largestRatioName.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads of the toolkit may still be idle in their pools: end
    // without running static destructors under them.
    std::_Exit(0);
}
