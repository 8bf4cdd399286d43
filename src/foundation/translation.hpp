#pragma once

// The client's own texts (the error page, the permission questions) are
// written in Simplified Chinese in the core, marked with N_ for the
// catalogs, and shown through a Translate function that the platform layer
// gives (gettext on Linux). Texts that pages receive are never passed
// through one.

namespace korvel {

// A text's form in the user's language; it takes and gives texts that live
// for the whole process (the core's literals, a catalog's entries).
using Translate = const char* (*)(const char* text);

// Marks a text for the catalogs.
constexpr const char* N_(const char* text) noexcept { return text; }

// `translate(text)`, or the text itself without a Translate.
inline const char* translated(Translate translate, const char* text) {
  return translate != nullptr ? translate(text) : text;
}

}  // namespace korvel
