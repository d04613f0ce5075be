// The loop detector: fingerprints, lag runs, refinement and confirmation.
#include "player/loop_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace player {

namespace {

constexpr int rate = 44100;
// Fingerprints: the mono mix is averaged down by 4 (11025 Hz; what folds down is folded the
// same way in every pass) and analysed in Hann windows of 1024 samples (93 ms) every 256
// samples (1024 frames, 23 ms). Above the folded range the high-frequency energy of the full
// mix stands in.
constexpr int decimation = 4;
constexpr int window = 1024;
constexpr int hop = 256;
constexpr int hop_frames = hop * decimation;
constexpr int window_hops = window / hop;
constexpr int fft_size = window / 2;
constexpr int bands = 24;     // quarter octaves from 86 Hz to the top of the 11025 Hz range
constexpr int features = 32;  // bands, high frequencies, sides, padding
// A fingerprint value counts eighths of an octave of energy (0.375 dB) above a floor at about
// -72 dBFS, the level of the silence test.
constexpr double steps_per_octave = 8;
constexpr double band_floor = 1.0 / 256;
constexpr double high_floor = 1.0 / 2048;
constexpr double side_floor = 1.0 / 4096;
// Two windows match when their fingerprints differ by at most this many steps summed over
// all values: an average of about 1.5 dB per band. Repeats of a deterministic program differ
// far less; other music far more.
constexpr int match_limit = 220;
// A run, once going, ends only when the average rises well above that: passes of real drivers
// differ for a moment here and there (voices taken in another order, a note a frame late).
constexpr int break_limit = match_limit * 3 / 2;
// Where a loop starts, its earlier copy may be this much (12 dB) quieter than the later one.
constexpr double quieter_allowed = 32;
// A window whose loudest band is this far above the floor holds sound.
constexpr int sounding_level = 48;
// Lag runs are tracked on non-overlapping windows: every window_hops hops, and every second
// such step for lags beyond long_lag (long loops need long runs; half the work).
constexpr int long_lag = 2048;
// ... and every fourth for lags beyond longer_lag (3 minutes).
constexpr int longer_lag = 8192;
// Runs follow a moving average of the distance over the last steps (weight 1/8 for the
// newest), so that single windows where a note came a video frame early or late, or a noise
// channel went its own way, do not break them.
constexpr float smoothing = 1.0f / 8;
constexpr int min_lag = 40;  // hops, 0.93 s
// A loop is confirmed once the output has matched itself one pass later over two passes and
// over at least this long, plus a margin against a part repeated exactly twice.
constexpr int64_t min_confirm_frames = 30 * rate;
constexpr int64_t confirm_margin_frames = 3 * rate;
// The silence test: int16 values within +-8 are quiet; this long a quiet stretch is the end.
constexpr float quiet_level = 8.5f / 32768;
constexpr int64_t end_quiet_frames = 30 * rate;
// Waveform refinement: a stretch of the mono mix is compared with its copy one lag later over
// this radius around the lag the fingerprints give.
constexpr int snippet_frames = 8192;
constexpr int search_radius = 2 * hop_frames;
constexpr int raw_ring_frames = 1 << 15;  // > snippet + 2 radius
// A note's start: fingerprint values rising by this much in all over one hop; waited for at
// most this many hops.
constexpr int onset_rise = 48;
constexpr int onset_patience = 4 * 43;
// Stretches measured per loop.
constexpr size_t measurements = 1;

using fingerprint = std::array<uint8_t, features>;

int sad(const fingerprint& a, const fingerprint& b) {
#if defined(__SSE2__)
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + 16));
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + 16));
  const __m128i s = _mm_add_epi64(_mm_sad_epu8(a0, b0), _mm_sad_epu8(a1, b1));
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
#else
  int sum = 0;
  for (int k = 0; k < features; ++k) sum += std::abs(int(a[k]) - int(b[k]));
  return sum;
#endif
}

// Distance between a fingerprint and the one a fractional number of hops later, interpolated.
int sad_at(const std::vector<fingerprint>& f, size_t i, double later) {
  const double at = double(i) + later;
  const size_t j = size_t(at);
  const double w = at - double(j);
  if (j + 1 >= f.size()) return sad(f[i], f[std::min(j, f.size() - 1)]);
  int sum = 0;
  for (int k = 0; k < features; ++k) {
    const double v = (1 - w) * f[j][size_t(k)] + w * f[j + 1][size_t(k)];
    sum += int(std::lround(std::fabs(double(f[i][size_t(k)]) - v)));
  }
  return sum;
}

uint8_t quantise(double energy, double floor) {
  const double v = steps_per_octave * std::log2(energy / floor + 1.0);
  return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Four lanes of floats in the compiler's portable vector type.
using lanes = float __attribute__((vector_size(16)));
lanes load(const float* p) {
  lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store(float* p, lanes v) { std::memcpy(p, &v, sizeof v); }

// Radix-2 FFT of the fixed size, on separate real and imaginary arrays and four lanes at a
// time; the twiddles of each stage lie one after another.
struct fft_tables {
  fft_tables() {
    for (int i = 0; i < fft_size; ++i) {
      int r = 0;
      for (int b = 1, v = i; b < fft_size; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
      reversed[size_t(i)] = r;
    }
    for (int len = 2, at = 0; len <= fft_size; len <<= 1) {
      for (int k = 0; k < len / 2; ++k, ++at) {
        wr[size_t(at)] = float(std::cos(-2 * std::numbers::pi * k / len));
        wi[size_t(at)] = float(std::sin(-2 * std::numbers::pi * k / len));
      }
    }
  }
  std::array<int, fft_size> reversed{};
  std::array<float, fft_size> wr{}, wi{};
};

void fft(float* re, float* im, const fft_tables& t) {
  for (int i = 0; i < fft_size; ++i) {
    const int j = t.reversed[size_t(i)];
    if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
  }
  // The first two stages, whose twiddles are 1 and -i.
  for (int i = 0; i < fft_size; i += 4) {
    const float r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
    const float r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
    const float r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
    const float r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
    re[i] = r0 + r2, im[i] = i0 + i2;
    re[i + 2] = r0 - r2, im[i + 2] = i0 - i2;
    re[i + 1] = r1 + i3, im[i + 1] = i1 - r3;
    re[i + 3] = r1 - i3, im[i + 3] = i1 + r3;
  }
  for (int len = 8, at = 1 + 2; len <= fft_size; at += len / 2, len <<= 1) {
    const int half = len / 2;
    const float* wr = t.wr.data() + at;
    const float* wi = t.wi.data() + at;
    for (int i = 0; i < fft_size; i += len) {
      float* ar = re + i;
      float* ai = im + i;
      float* br = re + i + half;
      float* bi = im + i + half;
      for (int k = 0; k < half; k += 4) {
        const lanes xr = load(br + k), xi = load(bi + k), cr = load(wr + k), ci = load(wi + k);
        const lanes tr = xr * cr - xi * ci, ti = xr * ci + xi * cr;
        const lanes yr = load(ar + k), yi = load(ai + k);
        store(br + k, yr - tr);
        store(bi + k, yi - ti);
        store(ar + k, yr + tr);
        store(ai + k, yi + ti);
      }
    }
  }
}

// Where the stretch `a` lies best in `b` (longer by twice the search radius), by normalised
// cross-correlation: first on sums of four frames, then at every frame around the best.
std::pair<int, double> best_alignment(const std::vector<float>& a, const std::vector<float>& b) {
  auto dot = [](const float* x, const float* y, size_t n) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t k = 0; k + 3 < n; k += 4) {
      s0 += x[k] * y[k], s1 += x[k + 1] * y[k + 1];
      s2 += x[k + 2] * y[k + 2], s3 += x[k + 3] * y[k + 3];
    }
    return double(s0) + s1 + s2 + s3;
  };
  auto search = [&](const std::vector<float>& x, const std::vector<float>& y, int lo, int hi) {
    const double xx = dot(x.data(), x.data(), x.size());
    int best = lo;
    double best_r = -2;
    for (int o = lo; o <= hi; ++o) {
      const float* y0 = y.data() + o;
      const double yy = dot(y0, y0, x.size());
      const double r = xx > 0 && yy > 0 ? dot(x.data(), y0, x.size()) / std::sqrt(xx * yy) : 0.0;
      if (r > best_r) best_r = r, best = o;
    }
    return std::make_pair(best, best_r);
  };
  auto sums4 = [](const std::vector<float>& v) {
    std::vector<float> out(v.size() / 4);
    for (size_t k = 0; k < out.size(); ++k) {
      out[k] = v[4 * k] + v[4 * k + 1] + v[4 * k + 2] + v[4 * k + 3];
    }
    return out;
  };
  const std::vector<float> a4 = sums4(a), b4 = sums4(b);
  const int coarse = search(a4, b4, 0, int(b4.size() - a4.size())).first * 4;
  const int radius = int(b.size() - a.size());
  return search(a, b, std::max(0, coarse - 4), std::min(radius, coarse + 4));
}

}  // namespace

struct loop_detector::state {
  explicit state(int64_t limit) : limit_frames(limit) {
    for (int k = 0; k < fft_size; ++k) {
      split_r[size_t(k)] = float(std::cos(-2 * std::numbers::pi * k / window));
      split_i[size_t(k)] = float(std::sin(-2 * std::numbers::pi * k / window));
    }
    hann.resize(window);
    for (int i = 0; i < window; ++i) {
      hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / window));
    }
    // Quarter-octave band edges in bins of 11025/1024 Hz, each band at least one bin wide.
    int edge = 8;
    edges[0] = edge;
    for (int b = 1; b <= bands; ++b) {
      edge = std::max(edge + 1, int(std::lround(8 * std::pow(2.0, b / 4.0))));
      edges[size_t(b)] = std::min(edge, window / 2);
    }
    // Beyond two hours the fingerprints would no longer be small; longer feeds still work,
    // with lags up to an hour.
    const int64_t bounded = std::min<int64_t>(limit, int64_t(2) * 3600 * rate);
    max_lag = int(std::max<int64_t>(min_lag, bounded / 2 / hop_frames));
    const size_t hops = size_t(bounded / hop_frames + 2);
    prints.reserve(hops);
    sounding.reserve(hops + 1);
    sounding.push_back(0);
    run_start.assign(size_t(max_lag + 2), 0);
    smoothed.assign(size_t(max_lag + 2), 2.0f * match_limit);
    raw.assign(raw_ring_frames, 0.0f);
  }

  void add_frame(float l, float r);
  void finish_hop();
  void track_runs(size_t i);
  void follow_candidate();
  void refine(int64_t now);
  bool confirmed() const;
  // The earliest hop from which fingerprints match their copy `lag` frames later, scanning
  // back from hop `last`; -1 when even `last` does not match.
  int64_t earliest_match(size_t last, int64_t lag) const;

  int64_t limit_frames;
  int max_lag;
  fft_tables tables;
  std::array<float, fft_size> split_r{}, split_i{};
  std::vector<float> hann;
  std::array<int, bands + 1> edges{};

  int64_t frames = 0;
  int64_t last_loud = -1;  // last frame outside the silence test's range
  // The decimated mono mix of the current window, as a ring of `window` samples.
  std::array<float, window> decimated{};
  int decimated_at = 0;  // samples written in total modulo window
  float sum4 = 0;
  int in4 = 0;
  int in_hop = 0;
  float prev_mono = 0;
  // High-frequency and side energies of the last window_hops hops.
  std::array<double, window_hops> high{}, side{};
  double hop_high = 0, hop_side = 0;
  int64_t hops_done = 0;

  std::vector<fingerprint> prints;  // one per hop, window starting at that hop
  std::vector<int32_t> sounding;    // prefix counts of windows that hold sound
  std::vector<int32_t> run_start;   // per lag in hops
  std::vector<float> smoothed;      // per lag

  // Mono mix of the most recent frames.
  std::vector<float> raw;

  // A stretch of the mono mix and, once measured, where it lies one pass later.
  struct stretch {
    int64_t at = 0;
    std::vector<float> samples;
    int64_t lag = 0;
    double correlation = 0;
  };
  // The loop being measured and confirmed.
  struct candidate {
    int lag_hops = 0;                // from the runs
    int64_t run_from = 0;            // hop where the run began
    std::vector<stretch> stretches;  // kept for the refinement
    int waited = 0;                  // hops since the last stretch was taken
    int onset_at = -1;               // hop (of `waited`) where a note began
    int64_t lag = 0;                 // refined, frames; 0 until measured
    double correlation = 0;
    int64_t start = 0;        // frames
    int64_t checked_hop = 0;  // fingerprints compared at `lag` up to here
    float smoothed = 0;
    bool broken = false;
  };
  std::vector<candidate> candidates;
  bool decided = false;
  loop_result answer;
};

void loop_detector::state::add_frame(float l, float r) {
  const float mono = 0.5f * (l + r);
  if (std::fabs(l) > quiet_level || std::fabs(r) > quiet_level) last_loud = frames;
  const float d = mono - prev_mono;
  prev_mono = mono;
  hop_high += double(d) * d;
  const float s = 0.5f * (l - r);
  hop_side += double(s) * s;
  raw[size_t(frames & (raw_ring_frames - 1))] = mono;
  ++frames;
  sum4 += mono;
  if (++in4 == decimation) {
    decimated[size_t(decimated_at % window)] = sum4 * (1.0f / decimation);
    ++decimated_at;
    sum4 = 0;
    in4 = 0;
    if (++in_hop == hop) {
      in_hop = 0;
      finish_hop();
    }
  }
}

void loop_detector::state::finish_hop() {
  high[size_t(hops_done % window_hops)] = hop_high;
  side[size_t(hops_done % window_hops)] = hop_side;
  hop_high = hop_side = 0;
  ++hops_done;
  if (decimated_at < window) return;
  // The window that ends here starts window_hops - 1 hops back.
  std::array<float, fft_size> xr, xi;
  const int first = decimated_at % window;  // oldest sample
  for (int i = 0; i < fft_size; ++i) {
    xr[size_t(i)] = decimated[size_t((first + 2 * i) % window)] * hann[size_t(2 * i)];
    xi[size_t(i)] = decimated[size_t((first + 2 * i + 1) % window)] * hann[size_t(2 * i + 1)];
  }
  fft(xr.data(), xi.data(), tables);
  // The spectrum of the real window from the half-size transform of its even and odd samples.
  std::array<float, fft_size + 1> power{};
  for (int k = 0; k <= fft_size; ++k) {
    const size_t p = size_t(k % fft_size), q = size_t((fft_size - k) % fft_size);
    const float er = 0.5f * (xr[p] + xr[q]), ei = 0.5f * (xi[p] - xi[q]);
    const float or_ = 0.5f * (xi[p] + xi[q]), oi = -0.5f * (xr[p] - xr[q]);
    const float wr = k < fft_size ? split_r[size_t(k)] : -1.0f;
    const float wi = k < fft_size ? split_i[size_t(k)] : 0.0f;
    const float re = er + wr * or_ - wi * oi;
    const float im = ei + wr * oi + wi * or_;
    power[size_t(k)] = re * re + im * im;
  }
  fingerprint f{};
  int loudest = 0;
  for (int b = 0; b < bands; ++b) {
    double e = 0;
    for (int k = edges[size_t(b)]; k < edges[size_t(b) + 1]; ++k) e += power[size_t(k)];
    f[size_t(b)] = quantise(e, band_floor);
    loudest = std::max<int>(loudest, f[size_t(b)]);
  }
  double h = 0, s = 0;
  for (int k = 0; k < window_hops; ++k) h += high[size_t(k)], s += side[size_t(k)];
  f[bands] = quantise(h, high_floor);
  f[bands + 1] = quantise(s, side_floor);
  loudest = std::max<int>(loudest, f[bands]);
  prints.push_back(f);
  sounding.push_back(sounding.back() + (loudest >= sounding_level ? 1 : 0));
  const size_t i = prints.size() - 1;
  if (i % window_hops == 0) track_runs(i);
  follow_candidate();
}

// Extends the run of every lag by the window at hop i, and raises a candidate for a lag whose
// run has covered a whole pass of sound.
void loop_detector::state::track_runs(size_t i) {
  const int top = int(std::min<size_t>(size_t(max_lag), i));
  const int last = i % (4 * window_hops) == 0   ? top
                   : i % (2 * window_hops) == 0 ? std::min(top, longer_lag)
                                                : std::min(top, long_lag);
  const fingerprint& now = prints[i];
  const int32_t hop_i = int32_t(i);
  // Lags whose run now covers one pass with sound in it (silence matches at every lag): the
  // copy one lag later matched from the run's start on.
  auto ready = [&](int lag) {
    const int64_t from = std::max<int32_t>(run_start[size_t(lag)], lag);
    if (int64_t(i) + window_hops - from < std::max<int64_t>(lag, 8 * window_hops)) return false;
    if (sounding[i + 1] - sounding[size_t(from - lag)] < 4) return false;
    for (const candidate& c : candidates) {
      if (std::abs(c.lag_hops - lag) <= 2) return false;
    }
    return true;
  };
  std::array<int, 4> found;
  size_t n_found = 0;
  for (int lag = min_lag; lag <= last; ++lag) {
    float& e = smoothed[size_t(lag)];
    e += (float(sad(now, prints[i - size_t(lag)])) - e) * smoothing;
    if (e > float(break_limit)) {
      run_start[size_t(lag)] = hop_i + window_hops;
    } else if (e <= float(match_limit) && n_found < found.size() &&
               candidates.size() + n_found < 4 && ready(lag)) {
      found[n_found++] = lag;
    }
  }
  for (size_t n = 0; n < n_found; ++n) {
    const int lag = found[n];
    const int64_t from = std::max<int32_t>(run_start[size_t(lag)], lag);
    if (!ready(lag)) continue;
    // The best of the neighbouring lags, by their distance over the run.
    int best = lag;
    long best_sum = -1;
    for (int l = std::max(min_lag, lag - 2); l <= std::min(last, lag + 2); ++l) {
      long sum = 0;
      for (int64_t k = std::max<int64_t>(from, l); k <= int64_t(i); k += window_hops) {
        sum += sad(prints[size_t(k)], prints[size_t(k - l)]);
      }
      if (best_sum < 0 || sum < best_sum) best_sum = sum, best = l;
    }
    candidate c;
    c.lag_hops = best;
    c.run_from = from;
    candidates.push_back(std::move(c));
  }
}

// Moves each candidate on: keeps its waveform stretch, measures its lag to the frame one lag
// later, then compares fingerprints at that lag hop by hop until it is confirmed or broken.
void loop_detector::state::follow_candidate() {
  const size_t i = prints.size() - 1;
  for (candidate& c : candidates) {
    if (c.broken) continue;
    if (c.lag == 0) {
      // The run itself must go on until the measurement.
      bool alive = false;
      for (int l = std::max(min_lag, c.lag_hops - 2); l <= std::min(max_lag, c.lag_hops + 2); ++l) {
        alive |= run_start[size_t(l)] <= c.run_from + 2 * window_hops;
      }
      if (!alive) {
        c.broken = true;
        continue;
      }
      // Stretches around note starts: a steady tone matches itself a whole number of its
      // periods away, an onset only at the lag. The newest window's rise over the one before
      // marks one; a stretch is taken anyway after a few seconds without. With more than one
      // measurement the median is taken.
      if (c.stretches.size() < measurements) {
        ++c.waited;
        if (c.onset_at < 0) {
          int rise = 0;
          for (int n = 0; n < features; ++n) {
            rise += std::max(0, int(prints[i][size_t(n)]) - int(prints[i - 1][size_t(n)]));
          }
          if (rise >= onset_rise || c.waited > onset_patience) c.onset_at = c.waited;
        } else if (c.waited >= c.onset_at + snippet_frames / 2 / hop_frames) {
          // The onset lay in the newest hop when it was seen; now it is mid-stretch.
          const int64_t at = frames - snippet_frames;
          float energy = 0;
          for (int64_t k = at; k < frames; ++k) {
            const float v = raw[size_t(k & (raw_ring_frames - 1))];
            energy += v * v;
          }
          c.onset_at = -1;
          c.waited = 0;
          if (energy >= snippet_frames * quiet_level * quiet_level * 16) {
            stretch st;
            st.at = at;
            st.samples.resize(snippet_frames);
            for (int k = 0; k < snippet_frames; ++k) {
              st.samples[size_t(k)] = raw[size_t((at + k) & (raw_ring_frames - 1))];
            }
            c.stretches.push_back(std::move(st));
          }
        }
      }
      const int64_t coarse = int64_t(c.lag_hops) * hop_frames;
      size_t measured = 0;
      for (stretch& st : c.stretches) {
        if (st.lag == 0 && frames >= st.at + coarse + search_radius + snippet_frames) {
          const int64_t from = st.at + coarse - search_radius;
          std::vector<float> b(size_t(snippet_frames + 2 * search_radius));
          for (size_t k = 0; k < b.size(); ++k) {
            b[k] = raw[size_t((from + int64_t(k)) & (raw_ring_frames - 1))];
          }
          const auto [offset, r] = best_alignment(st.samples, b);
          st.lag = from - st.at + offset;
          st.correlation = std::max(0.0, r);
          st.samples.clear();
          st.samples.shrink_to_fit();
        }
        measured += st.lag != 0 ? 1 : 0;
      }
      if (measured < measurements) continue;
      std::sort(c.stretches.begin(), c.stretches.end(),
                [](const stretch& x, const stretch& y) { return x.lag < y.lag; });
      c.lag = c.stretches[measurements / 2].lag;
      c.correlation = c.stretches[measurements / 2].correlation;
      c.stretches.clear();
      if (c.lag < int64_t(min_lag) * hop_frames / 2) {
        c.broken = true;
        continue;
      }
      // Where the repetition starts, from the fingerprints at the measured lag.
      const double later = double(c.lag) / hop_frames;
      const size_t last = size_t(std::max<double>(0, double(i) - later - 1));
      const int64_t first = earliest_match(last, c.lag);
      if (first < 0) {
        c.broken = true;
        continue;
      }
      c.start = first * hop_frames;
      c.checked_hop = int64_t(last);
      c.smoothed = float(sad_at(prints, last, later));
      continue;
    }
    // Measured: every further hop must match at the lag.
    const double later = double(c.lag) / hop_frames;
    while (double(c.checked_hop + window_hops) + later + 1 < double(prints.size())) {
      c.checked_hop += window_hops;
      const float d = float(sad_at(prints, size_t(c.checked_hop), later));
      c.smoothed += (d - c.smoothed) * smoothing;
      if (c.smoothed > float(break_limit)) {
        c.broken = true;
        break;
      }
    }
    if (c.broken) continue;
    const int64_t need =
        c.start + c.lag + std::max(2 * c.lag, min_confirm_frames) + confirm_margin_frames;
    if (frames >= need) {
      decided = true;
      answer.ending = track_ending::loop;
      answer.loop_start = c.start;
      answer.loop_length = c.lag;
      answer.analysed = frames;
      answer.confidence = std::clamp(c.correlation, 0.0, 1.0);
      return;
    }
  }
  std::erase_if(candidates, [](const candidate& c) { return c.broken; });
}

int64_t loop_detector::state::earliest_match(size_t last, int64_t lag) const {
  const double later = double(lag) / hop_frames;
  // What the earlier copy has and the later one lacks: a tail that the end of one pass leaves
  // in the start of the next only adds to the later copy, so the loop starts where the music
  // of the pass does, not where that tail has died away. An earlier copy far quieter than the
  // later one (a silent or fading intro) does not match either.
  auto distance = [&](int64_t k) {
    const double at = double(k) + later;
    const size_t j = size_t(at);
    const double w = at - double(j);
    const size_t j1 = std::min(j + 1, prints.size() - 1);
    double sum = 0, early_max = 0, late_max = 0;
    for (int n = 0; n < features; ++n) {
      const double early = prints[size_t(k)][size_t(n)];
      const double late = (1 - w) * prints[j][size_t(n)] + w * prints[j1][size_t(n)];
      sum += std::max(0.0, early - late);
      early_max = std::max(early_max, early);
      late_max = std::max(late_max, late);
    }
    return float(sum + 4 * std::max(0.0, late_max - early_max - quieter_allowed));
  };
  constexpr float limit = match_limit / 2.0f;
  // Back in steps of a window while the moving average holds, which overshoots into what
  // differs by a few steps; then forward to the first windows that match.
  float e = distance(int64_t(last));
  if (e > limit) return -1;
  int64_t k = int64_t(last);
  while (k >= window_hops) {
    e += (distance(k - window_hops) - e) * smoothing;
    if (e > break_limit / 2.0f) break;
    k -= window_hops;
  }
  if (k < window_hops) k = 0;
  while (k < int64_t(last) && !(distance(k) <= limit && distance(k + window_hops) <= limit)) ++k;
  return k;
}

loop_detector::loop_detector(int64_t limit_frames)
    : s_(std::make_unique<state>(std::max<int64_t>(limit_frames, rate))) {}

loop_detector::~loop_detector() = default;

int64_t loop_detector::frames() const { return s_->frames; }

bool loop_detector::add(const float* samples, size_t count) {
  state& s = *s_;
  if (s.decided) return true;
  for (size_t n = 0; n < count; ++n) {
    s.add_frame(samples[2 * n], samples[2 * n + 1]);
    if (s.decided) return true;
  }
  // The music has stopped: quiet long enough.
  if (s.frames - (s.last_loud + 1) >= end_quiet_frames) {
    s.decided = true;
    s.answer = result(false);
    return true;
  }
  return false;
}

loop_result loop_detector::result(bool stream_ended) const {
  const state& s = *s_;
  if (s.decided && s.answer.analysed > 0) return s.answer;
  loop_result r;
  r.analysed = s.frames;
  r.decoder_stopped = stream_ended;
  const int64_t quiet = s.frames - (s.last_loud + 1);
  if (stream_ended || quiet >= end_quiet_frames || (s.frames > 0 && quiet >= 5 * rate) ||
      s.frames == 0) {
    r.ending = track_ending::end;
    r.end = s.last_loud + 1;
    r.confidence = stream_ended || quiet >= end_quiet_frames
                       ? 1.0
                       : std::clamp(double(quiet) / end_quiet_frames, 0.0, 1.0);
    return r;
  }
  // At the limit: a loop measured over one whole pass but not yet confirmed is offered with
  // less confidence.
  for (const auto& c : s.candidates) {
    if (c.broken || c.lag == 0) continue;
    r.ending = track_ending::loop;
    r.loop_start = c.start;
    r.loop_length = c.lag;
    r.confidence = 0.5 * c.correlation;
    return r;
  }
  r.ending = track_ending::none;
  r.confidence = 1.0;
  return r;
}

int64_t suggested_length_ms(const loop_result& r, int loops) {
  switch (r.ending) {
    case track_ending::loop:
      return std::llround(double(r.loop_start + int64_t(loops) * r.loop_length) * 1000 / rate);
    case track_ending::end:
      return std::llround(double(r.end) * 1000 / rate);
    case track_ending::none:
      break;
  }
  return 0;
}

}  // namespace player
