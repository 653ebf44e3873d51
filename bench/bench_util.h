// Helpers shared by the benchmark programs: a scratch directory, files, and a
// reporter that prints Google Benchmark's table and then the ratios of each figure
// to its reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with its files at exit.
const std::string &BenchDir();

// Writes `text` to `path`; aborts the program when it cannot.
void WriteFile(const std::string &path, const std::string &text);

// Contents of a file, empty when it cannot be read.
std::string ReadFile(const std::string &path);

// One line of the ratio table: figure / reference, against a goal (0: none).
struct Ratio {
    std::string Title;
    std::string Figure;    // benchmark name of the figure
    std::string Reference; // benchmark name of the reference, or "" for an absolute goal
    double Goal;           // at most this ratio (or this many ns when Reference is "")
    double FigureScale;    // the figure is divided by this (e.g. per KB), default 1
    double ReferenceScale; // the reference is divided by this
};

// Console reporter that remembers the real time per iteration (ns) of every run.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // Colours only on a terminal.
    RatioReporter();
    void ReportRuns(const std::vector<Run> &runs) override;
    // Real time per iteration in ns of a run by its full name; < 0 when it did not run.
    double Ns(const std::string &name) const;
    // Prints the ratio table; the result is the number of goals missed.
    int PrintRatios(const char *heading, const std::vector<Ratio> &ratios) const;

  private:
    std::map<std::string, double> NsByName;
};

// Runs the registered benchmarks with `reporter` (after benchmark::Initialize).
void RunBenchmarks(RatioReporter &reporter);
