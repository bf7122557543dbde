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

#include "records/unit_tally.h"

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

// Counts by the station's one rule (records/unit_tally.h): a stopped run
// is counted apart, outside the yield and the Pareto.
class TYieldTally {
 public:
  // Starts a new session at startSeconds (any monotonic clock in seconds).
  void Reset(double startSeconds);
  void AddPass();
  // A failing run's verdict. "Abort", the code of a run that was stopped,
  // counts as stopped; an empty code counts as "?" (a failing run whose
  // code was not shown).
  void AddFail(const std::string& code);
  // A run that ended without a verdict because its window was closed.
  void AddStopped();

  // Judged units: passed and failed.
  int Tested() const { return FTally.Judged(); }
  int Passed() const { return FTally.Passed; }
  int Failed() const { return FTally.Failed; }
  int Stopped() const { return FTally.Stopped; }
  // Percent passed of judged; 0 before the first judged unit.
  double YieldPercent() const;
  // Judged units per hour since the session began, over at least the
  // shared minimum window.
  double UnitsPerHour(double nowSeconds) const;
  // Every fail code with its count, most frequent first; ties by code.
  std::vector<TFailCount> Pareto() const;
  // Bumped on every change (the chart redraws only when it moved).
  int Revision() const { return FRevision; }

 private:
  double FStart = 0;
  TUnitTally FTally;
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
