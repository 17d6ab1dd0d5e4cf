// lumivex-reg timed as a user meets it: the whole process for one command on
// a key of N DWORD values.
//   Import: an export of N values into an empty store (start, parse, one
//           write of the store with its fsyncs and rename);
//   Query, Export: the key listed to /dev/null, or written to a file;
//   DeleteValues: "delete KEY /va /f", the store made anew (untimed) first.
//   platform_registry_bench --benchmark_filter=/100000
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <suite_test_paths.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "HKEY_CURRENT_USER\\LumivexSettings3\\Bench";

// A folder with an export of N values and a store to run the tool against.
class Store {
public:
    explicit Store(int values) {
        std::string pattern = (fs::temp_directory_path() / "reg-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        std::ofstream out(file());
        out << "Windows Registry Editor Version 5.00\n\n[" << kKey << "]\n";
        char line[64];
        for (int i = 0; i < values; ++i) {
            std::snprintf(line, sizeof line, "\"Value%d\"=dword:%08x\n", i, i);
            out << line;
        }
    }
    ~Store() { fs::remove_all(folder_); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    fs::path file() const { return folder_ / "values.reg"; }
    fs::path folder() const { return folder_; }
    // The tool with these arguments against this store; its output dropped.
    bool run(const std::string& arguments) const {
        const std::string command = "LUMIVEX_CONFIG_DIR='" + (folder_ / "config").string() + "' '" + LUMIVEX_REG +
                                    "' " + arguments + " >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    bool fill() const {
        fs::remove_all(folder_ / "config");
        return run("import '" + file().string() + "'");
    }

private:
    fs::path folder_;
};

void counters(benchmark::State& state, const Store& store) {
    state.counters["values"] = static_cast<double>(state.range(0));
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(store.file()));
}

}  // namespace

static void Import(benchmark::State& state) {
    const Store store(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(store.folder() / "config");
        state.ResumeTiming();
        if (!store.run("import '" + store.file().string() + "'")) state.SkipWithError("import failed");
    }
    counters(state, store);
}
BENCHMARK(Import)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

static void Query(benchmark::State& state) {
    const Store store(static_cast<int>(state.range(0)));
    if (!store.fill()) state.SkipWithError("import failed");
    for (auto _ : state)
        if (!store.run(std::string("query '") + kKey + "'")) state.SkipWithError("query failed");
    counters(state, store);
}
BENCHMARK(Query)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

static void Export(benchmark::State& state) {
    const Store store(static_cast<int>(state.range(0)));
    if (!store.fill()) state.SkipWithError("import failed");
    const std::string out = (store.folder() / "out.reg").string();
    for (auto _ : state)
        if (!store.run(std::string("export '") + kKey + "' '" + out + "' /y")) state.SkipWithError("export failed");
    counters(state, store);
}
BENCHMARK(Export)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

static void DeleteValues(benchmark::State& state) {
    const Store store(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        if (!store.fill()) state.SkipWithError("import failed");
        state.ResumeTiming();
        if (!store.run(std::string("delete '") + kKey + "' /va /f")) state.SkipWithError("delete failed");
    }
    counters(state, store);
}
BENCHMARK(DeleteValues)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
