/*
 * Converts names between a character set and UTF-8 through a pair of iconv descriptors, one per
 * direction. The factories open both or return null, and the object then owns them until it is
 * destroyed. Decode and Encode share one conversion loop and differ only in the descriptor and in
 * what is written for a bad byte.
 */
#include "listing/forms/name_decoder.h"

#include <utility>

#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace verlamo {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr size_t kFailed = static_cast<size_t>(-1);

enum class OnBad { kReplacementChar, kPassThrough };

// The buffer starts at twice the input plus 16 bytes, so one byte gets 18, and doubles whenever
// iconv reports E2BIG.
std::string Convert(iconv_t cd, std::string_view in, OnBad on_bad) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
  std::string out(in.size() * 2 + 16, '\0');
  size_t used = 0;
  char* src = const_cast<char*>(in.data());  // iconv's API is not const
  size_t src_left = in.size();
  for (;;) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    const bool input_done = src_left == 0;
    // With the input used up, one more call writes any closing shift.
    const size_t rc =
        input_done ? iconv(cd, nullptr, nullptr, &dst, &dst_left) : iconv(cd, &src, &src_left, &dst, &dst_left);
    const int err = errno;
    // Counted even after a failure, because iconv keeps what it converted before stopping; the
    // next round resumes there.
    used = dst - out.data();
    if (rc != kFailed) {
      if (input_done) break;
      continue;
    }
    if (err == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (input_done) break;
    // EILSEQ, or EINVAL for a sequence cut short by the end: one bad byte.
    if (out.size() - used < 3) out.resize(out.size() * 2);
    if (on_bad == OnBad::kReplacementChar) {
      std::memcpy(out.data() + used, "\xEF\xBF\xBD", 3);
      used += 3;
    } else {
      out[used++] = *src;
    }
    ++src;
    --src_left;
    // The failed sequence must not affect how the next byte is read.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

}  // namespace

std::unique_ptr<NameDecoder> NameDecoder::ForCurrentLocale() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) {
    return nullptr;
  }
  return ForCharset(codeset);
}

std::unique_ptr<NameDecoder> NameDecoder::ForCharset(const std::string& charset) {
  iconv_t to_utf8 = iconv_open("UTF-8", charset.c_str());
  if (to_utf8 == kNoConverter) return nullptr;
  iconv_t from_utf8 = iconv_open(charset.c_str(), "UTF-8");
  if (from_utf8 == kNoConverter) {
    // No object owns the first descriptor yet, so it is closed here.
    iconv_close(to_utf8);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<NameDecoder>(new NameDecoder(charset, to_utf8, from_utf8));
}

NameDecoder::NameDecoder(std::string charset, iconv_t to_utf8, iconv_t from_utf8)
    : charset_(std::move(charset)), to_utf8_(to_utf8), from_utf8_(from_utf8) {}

NameDecoder::~NameDecoder() {
  iconv_close(to_utf8_);
  iconv_close(from_utf8_);
}

std::string NameDecoder::Decode(std::string_view name) const {
  return Convert(to_utf8_, name, OnBad::kReplacementChar);
}

std::string NameDecoder::Encode(std::string_view utf8) const { return Convert(from_utf8_, utf8, OnBad::kPassThrough); }

}  // namespace verlamo
