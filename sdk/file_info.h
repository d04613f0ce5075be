// Track information: metadata (names with several values), technical fields, length and the
// ReplayGain record. Names compare without regard to case; a field keeps the case of the name
// that created it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct replaygain_info {
  static constexpr float gain_invalid = -1000.0f;
  static constexpr float peak_invalid = -1.0f;

  float album_gain = gain_invalid;  // dB
  float album_peak = peak_invalid;  // linear, 1.0 = full scale
  float track_gain = gain_invalid;
  float track_peak = peak_invalid;

  bool is_album_gain_present() const { return album_gain != gain_invalid; }
  bool is_album_peak_present() const { return album_peak != peak_invalid; }
  bool is_track_gain_present() const { return track_gain != gain_invalid; }
  bool is_track_peak_present() const { return track_peak != peak_invalid; }

  // Takes one of "replaygain_album_gain", "replaygain_album_peak", "replaygain_track_gain",
  // "replaygain_track_peak" (any case) with its text ("-6.5 dB", "0.98"). Returns false and
  // changes nothing for any other name or a text that does not read as a number.
  bool set_from_meta(const char* name, const char* value);

  // "-6.50 dB" and "0.980000"; empty text when the value is absent.
  static std::string format_gain(float gain);
  static std::string format_peak(float peak);
  static bool parse_gain(const char* text, float& out);
  static bool parse_peak(const char* text, float& out);

  bool operator==(const replaygain_info&) const = default;
};

class file_info {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Metadata.
  size_t meta_get_count() const { return meta_.size(); }
  const char* meta_enum_name(size_t index) const { return meta_[index].name.c_str(); }
  size_t meta_enum_value_count(size_t index) const { return meta_[index].values.size(); }
  const char* meta_enum_value(size_t index, size_t value) const {
    return meta_[index].values[value].c_str();
  }
  size_t meta_find(const char* name) const;
  // The value'th value of the named field, or nullptr.
  const char* meta_get(const char* name, size_t value) const;
  size_t meta_get_value_count(const char* name) const;
  // Joins an existing field of that name, else creates one.
  void meta_add(const char* name, const char* value);
  // Replaces the field's values with this one.
  void meta_set(const char* name, const char* value);
  void meta_modify_value(size_t index, size_t value, const char* text);
  void meta_remove_field(const char* name);
  void meta_remove_all() { meta_.clear(); }

  // Technical information.
  size_t info_get_count() const { return info_.size(); }
  const char* info_enum_name(size_t index) const { return info_[index].name.c_str(); }
  const char* info_enum_value(size_t index) const { return info_[index].value.c_str(); }
  size_t info_find(const char* name) const;
  const char* info_get(const char* name) const;  // nullptr when absent
  void info_set(const char* name, const char* value);
  void info_set_int(const char* name, int64_t value);
  bool info_remove(const char* name);

  double get_length() const { return length_; }
  void set_length(double seconds) { length_ = seconds; }

  replaygain_info get_replaygain() const { return replaygain_; }
  void set_replaygain(const replaygain_info& info) { replaygain_ = info; }

  void reset() { *this = file_info(); }

 private:
  struct meta_field {
    std::string name;
    std::vector<std::string> values;
  };
  struct info_field {
    std::string name;
    std::string value;
  };
  std::vector<meta_field> meta_;
  std::vector<info_field> info_;
  double length_ = 0.0;
  replaygain_info replaygain_;
};
