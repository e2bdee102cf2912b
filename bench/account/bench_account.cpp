// The region catalogue as the client reads it ("/app/protocols"): three protocols listing the same
// regions again and again, read into the union of their countries, each id once. Against it, the JSON
// parse of the same text alone, which any reader pays. Sizes: 1 000 to 100 000 regions in the union.
//
//   build/bench/bin/bench_account
//
// Goal: the read grows linearly with the catalogue (the fitted complexity is N), and at 100 000 regions
// it costs at most 2 × the parse alone. Removing duplicates by scanning the union so far grows with the
// square of the list and misses both by orders of magnitude.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QString>

#include "account/AccountAnswers.h"
#include "domain/JsonText.h"

namespace {

// Three protocols: all regions, all regions again, and every second region once more.
QString catalogue(int regions)
{
    nlohmann::ordered_json protocols = nlohmann::ordered_json::array();
    for (const auto &[name, step] : {std::pair {"vless", 1}, std::pair {"shadowsocks", 1}, std::pair {"trojan", 2}}) {
        nlohmann::ordered_json countries = nlohmann::ordered_json::array();
        for (int i = 0; i < regions; i += step)
            countries.push_back({{"id", "region-" + std::to_string(i)}, {"name", "Region " + std::to_string(i)}, {"emoji", "🏳"}});
        protocols.push_back({{"name", name}, {"countries", std::move(countries)}});
    }
    return QString::fromStdString(nlohmann::ordered_json {{"protocols", std::move(protocols)}}.dump());
}

void BM_CatalogueRead(benchmark::State &state)
{
    const QString body = catalogue(int(state.range(0)));
    for (auto _ : state) {
        const QList<nlohmann::ordered_json> countries = vu::answers::readCatalogue(body);
        if (countries.size() != state.range(0))
            state.SkipWithError("the union has the wrong size");
        benchmark::DoNotOptimize(countries.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueRead)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CatalogueParseOnly(benchmark::State &state)
{
    const QString body = catalogue(int(state.range(0)));
    for (auto _ : state) {
        const nlohmann::ordered_json parsed = vu::json::parse(body);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CatalogueParseOnly)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
