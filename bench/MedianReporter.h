#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

// Prints the usual table and keeps the median wall time of every benchmark, in seconds, so that
// a benchmark's Finalize can print ratios between them.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            if (!run.error_occurred && run.aggregate_name == "median")
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e9 * nanosecondsPer(run.time_unit);
        }
    }

protected:
    // The median of `name` in seconds; NaN when it did not run.
    double median(const std::string& name) const
    {
        const auto it = seconds.find(name);
        return it == seconds.end() ? std::nan("") : it->second;
    }

private:
    static double nanosecondsPer(benchmark::TimeUnit unit)
    {
        switch (unit)
        {
            case benchmark::kNanosecond: return 1.0;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }

    std::map<std::string, double> seconds;
};
