// The station's yield over the session (since Connect) and the Pareto of
// its fail codes: TYieldTally is the plain count, testable without a window;
// TParetoWindow shows it as a bar chart, most frequent code first.
//
// Nothing of it is stored: a new Connect starts a new session.
//
// Thread-safety: window thread only (the verdicts it counts are shown there).
#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QChart;
class QChartView;
class QLabel;
class QValueAxis;

namespace veltora::ui {

struct TFailCount {
  std::string Code;
  int Count = 0;
  bool operator==(const TFailCount&) const = default;
};

class TYieldTally {
 public:
  // Starts a new session at startSeconds (any monotonic clock in seconds).
  void Reset(double startSeconds);
  void AddPass();
  // An empty code counts as "?" (a failing run whose code was not shown).
  void AddFail(const std::string& code);

  int Tested() const { return FPassed + FFailed; }
  int Passed() const { return FPassed; }
  int Failed() const { return FFailed; }
  // Percent passed of tested; 0 before the first unit.
  double YieldPercent() const;
  // Units tested per hour since the session began, over at least one minute
  // (so the first unit does not read as hundreds per hour).
  double UnitsPerHour(double nowSeconds) const;
  // Every fail code with its count, most frequent first; ties by code.
  std::vector<TFailCount> Pareto() const;
  // Bumped on every change (the chart redraws only when it moved).
  int Revision() const { return FRevision; }

 private:
  double FStart = 0;
  int FPassed = 0;
  int FFailed = 0;
  int FRevision = 0;
  std::map<std::string, int> FFailCodes;
};

// How many codes the chart shows; the rest are summed as "other".
inline constexpr int kParetoBars = 12;

// Window > "Fail Pareto...": the session's fail codes as bars, sorted by
// count, with the cumulative share of each in its label. Redrawn at most
// every kParetoRedrawMs while shown, however fast verdicts arrive.
inline constexpr int kParetoRedrawMs = 500;

class TParetoWindow : public QWidget {
  Q_OBJECT
 public:
  // tally must outlive the window.
  TParetoWindow(const TYieldTally& tally, QWidget* parent = nullptr);

  // Redraws now (tests, the first show).
  void Redraw();

  // What the chart shows, for the tests: category labels and bar values.
  QStringList Categories() const;
  std::vector<int> Counts() const;
  QString SummaryText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const TYieldTally& FTally;
  QChart* FChart = nullptr;
  QChartView* FView = nullptr;
  QBarSeries* FSeries = nullptr;
  QBarSet* FSet = nullptr;
  QBarCategoryAxis* FAxisX = nullptr;
  QValueAxis* FAxisY = nullptr;
  QLabel* FSummary = nullptr;
  QTimer FTimer;
  int FShownRevision = -1;
};

}  // namespace veltora::ui
