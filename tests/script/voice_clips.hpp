#pragma once

// Audio clips for voice-note tests and benches, made at run time: WAV
// sines (exact lengths) and MP3 sines encoded with Debian's `lame`, each as
// base64.

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "display_test.hpp"

namespace korvel::assist_testing {

// A mono 16-bit WAV of `frames` frames of a sine at `hertz`.
inline std::string wav_bytes(std::uint32_t frames, std::uint32_t rate = 8000, double hertz = 440) {
  std::string out;
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  out += "RIFF";
  u32(36 + frames * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hertz * i / rate))));
  return out;
}

inline std::string base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

inline std::string wav_base64(double seconds, std::uint32_t rate = 8000, double hertz = 440) {
  return base64(wav_bytes(static_cast<std::uint32_t>(std::lround(seconds * rate)), rate, hertz));
}

using shell::testing_support::have_program;

// An MP3 of `seconds` of a sine at `hertz` as base64; empty when `lame` is
// missing or fails.
inline std::string mp3_base64(double hertz, double seconds) {
  gchar* dir = g_dir_make_tmp("korvel-voice-XXXXXX", nullptr);
  if (dir == nullptr) return {};
  const std::string wav = std::string(dir) + "/tone.wav";
  const std::string mp3 = std::string(dir) + "/tone.mp3";
  const std::string pcm = wav_bytes(static_cast<std::uint32_t>(44100 * seconds), 44100, hertz);
  std::string encoded;
  if (g_file_set_contents(wav.c_str(), pcm.data(), static_cast<gssize>(pcm.size()), nullptr)) {
    gchar* bytes = nullptr;
    gsize length = 0;
    if (shell::testing_support::run_program({"lame", "--quiet", "-b", "96", wav, mp3}) &&
        g_file_get_contents(mp3.c_str(), &bytes, &length, nullptr)) {
      encoded = base64(std::string(bytes, length));
      g_free(bytes);
    }
  }
  g_remove(wav.c_str());
  g_remove(mp3.c_str());
  g_rmdir(dir);
  g_free(dir);
  return encoded;
}

}  // namespace korvel::assist_testing
