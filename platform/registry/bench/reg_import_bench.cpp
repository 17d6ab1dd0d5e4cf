// lumivex-reg import of a whole file, timed as a user meets it: the whole
// process (start, parse, one write of the store with its fsync and rename)
// for an export of N DWORD values into one key, into an empty store.
//   platform_registry_bench --benchmark_filter=Import/20000
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <suite_test_paths.h>

namespace fs = std::filesystem;

static void Import(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "reg-import-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path file = folder / "values.reg";
    {
        std::ofstream out(file);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\LumivexSettings3\\Bench]\n";
        char line[64];
        for (int i = 0; i < values; ++i) {
            std::snprintf(line, sizeof line, "\"Value%d\"=dword:%08x\n", i, i);
            out << line;
        }
    }
    const std::string command = "LUMIVEX_CONFIG_DIR='" + (folder / "config").string() + "' '" + LUMIVEX_REG +
                                "' import '" + file.string() + "' >/dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder / "config");
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("import failed");
    }
    state.counters["values"] = values;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    fs::remove_all(folder);
}
BENCHMARK(Import)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
