// Replays saved fuzz inputs without libFuzzer, so that every seed and every
// crash once found stays a plain test. Arguments: files or directories.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Reads each named file, or each regular file directly inside a named directory, whole in binary
// mode and hands its bytes once to the fuzz entry point linked with it. Each file's path and size
// print before the call, so the last line before an abort names the input. Status 1 means nothing
// was replayed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

static void replay_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("replaying %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

int main(int argc, char **argv)
{
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            // Not recursive, so files in subdirectories are skipped.
            for (const auto &entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    replay_file(entry.path());
                    ++replayed;
                }
            }
        } else {
            replay_file(arg);
            ++replayed;
        }
    }
    // A lone empty directory lands here.
    if (replayed == 0) {
        std::fprintf(stderr, "no input replayed\n");
        return 1;
    }
    return 0;
}
