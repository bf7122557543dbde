// The signal curves of a port window: ChartDoppler with the four line
// series "Doppler" (left axis), "Diff_Doppler", "SNR" and "Phase" (right
// axis), and ChartHistogram, the clock-drift histogram ("TCXO clock drift",
// "ppb/sec" against "Count").
//
// Speed over hours: the "Infinite" mode adds a point per curve every second
// without end. Each curve keeps its history as at most kCurveMaxBuckets
// min/max buckets (TCurveHistory): when they are full, neighbours merge and
// a bucket covers twice as many samples. The chart therefore always shows the
// whole run, spikes included, with at most two points per bucket, and memory
// stays bounded. Every sample still goes to the port log and, when it is on,
// to the drift log. Samples are redrawn at most once per kCurveRedrawMs.
//
// Thread-safety: window thread only, like every widget.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "station/port_window.h"

class QBarCategoryAxis;
class QChart;
class QString;
class QBarSet;
class QChartView;
class QLineSeries;
class QValueAxis;
class QWidget;

namespace veltora::ui {

inline constexpr int kCurveMaxBuckets = 1000;
inline constexpr int kCurveRedrawMs = 250;

// A chart in the port window's style (no animation, tight margins, white
// plot on the window's colour, small bold title): the CNR bars and curves.
QChart* MakePortChart(const QString& title);

// One curve's history in min/max buckets of Span() consecutive points each.
class TCurveHistory {
 public:
  explicit TCurveHistory(int maxBuckets = kCurveMaxBuckets) : FMaxBuckets(maxBuckets) {}
  void Add(int x, int y);
  void Clear();
  // What to draw, ascending in x: per bucket its lowest and its highest
  // point (one point when they are the same).
  std::vector<std::pair<int, int>> Points() const;
  int Span() const { return FSpan; }
  std::size_t Buckets() const { return FBuckets.size(); }
  long long Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  int Min() const { return FMin; }
  int Max() const { return FMax; }

 private:
  struct TBucket {
    int N = 0;
    int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  };
  void Merge(TBucket& into, const TBucket& from) const;

  int FMaxBuckets;
  int FSpan = 1;
  long long FCount = 0;
  int FMin = 0, FMax = 0;
  std::vector<TBucket> FBuckets;
};

class TCurveChart : public QObject {
  Q_OBJECT
 public:
  // Makes both chart views, hidden, as children of parent.
  explicit TCurveChart(QWidget* parent);

  QChartView* DopplerView() const { return FDopplerView; }
  QChartView* HistogramView() const { return FHistogramView; }

  // Shows both views and takes one sample; the histogram replaces the old
  // bars. The drawing follows within kCurveRedrawMs.
  void AddSample(const TCurvePoint& point, const std::vector<TCnrBar>& histogram);
  // Empties the curves and the histogram and hides both views.
  void Reset();
  // Draws what is pending now (tests, screenshots).
  void Flush();

  // Called when AddSample showed the views (the window lays itself out).
  std::function<void()> OnShown;

  // For the tests: what the curves hold and how often they were drawn.
  const TCurveHistory& History(int curve) const { return FHistory[static_cast<std::size_t>(curve)]; }
  QLineSeries* Series(int curve) const { return FSeries[static_cast<std::size_t>(curve)]; }
  QBarSet* HistogramSet() const { return FBars; }
  int Redraws() const { return FRedraws; }

  enum Curve { Doppler = 0, Diff = 1, Snr = 2, Phase = 3 };

 private:
  void Draw();

  QChartView* FDopplerView = nullptr;
  QChartView* FHistogramView = nullptr;
  QLineSeries* FSeries[4] = {};
  QValueAxis* FAxisX = nullptr;
  QValueAxis* FAxisLeft = nullptr;
  QValueAxis* FAxisRight = nullptr;
  QBarSet* FBars = nullptr;
  QBarCategoryAxis* FHistAxisX = nullptr;
  QValueAxis* FHistAxisY = nullptr;

  TCurveHistory FHistory[4];
  int FLastX = 0;
  std::vector<TCnrBar> FHistogram;
  bool FDirty = false;
  QTimer FTimer;
  int FRedraws = 0;
};

}  // namespace veltora::ui
