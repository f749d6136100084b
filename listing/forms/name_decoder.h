#pragma once
// Converting file names between the locale's character set and UTF-8.

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace verlamo {

/// Converts names from one character set to UTF-8 (for display) and back
/// (for a path handed to the OS). Keeps conversion state: use one object
/// from one thread at a time.
class NameDecoder {
 public:
  /// For the character set of the current LC_CTYPE (the program calls
  /// setlocale(LC_ALL, "") first). nullptr when names need no conversion:
  /// the set is UTF-8, or plain ASCII (the "C" locale, where names are
  /// passed on byte for byte rather than turning every non-ASCII byte into
  /// U+FFFD), or iconv does not know the set.
  static std::unique_ptr<NameDecoder> ForCurrentLocale();
  /// For a named character set; nullptr when iconv does not know it.
  static std::unique_ptr<NameDecoder> ForCharset(const std::string& charset);

  /// One more for the same character set, for another thread; nullptr when
  /// iconv gives no more.
  std::unique_ptr<NameDecoder> Copy() const { return ForCharset(charset_); }

  ~NameDecoder();
  NameDecoder(const NameDecoder&) = delete;
  NameDecoder& operator=(const NameDecoder&) = delete;

  /// To UTF-8. Each byte that does not convert becomes U+FFFD and the
  /// conversion goes on with the next byte.
  std::string Decode(std::string_view name) const;

  /// From UTF-8 back to the character set. Bytes that do not convert (a
  /// character the set lacks, or bytes that are not UTF-8) are passed on
  /// unchanged: the OS then gets the bytes the name was given in, instead
  /// of a made-up name that could be some other file. U+FFFD from Decode
  /// cannot be undone; callers that must reopen a name keep its raw bytes.
  std::string Encode(std::string_view utf8) const;

 private:
  NameDecoder(std::string charset, iconv_t to_utf8, iconv_t from_utf8);

  std::string charset_;
  iconv_t to_utf8_;
  iconv_t from_utf8_;
};

}  // namespace verlamo
