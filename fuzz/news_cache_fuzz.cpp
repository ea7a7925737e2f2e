// The news cache reader on any bytes: what it accepts has a usable body and, written out
// again with its ETag, gives back the very same bytes when the ETag could be written.
#include "formats/web_news_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string etag, body;
  if (!parseNewsCache(input, etag, body)) return 0;
  FUZZ_CHECK(!body.empty());
  FUZZ_CHECK(etag.find('\n') == std::string::npos);
  if (isUsableEtag(etag)) FUZZ_CHECK(formatNewsCache(etag, body) == input);
  std::string etag2, body2;
  FUZZ_CHECK(parseNewsCache(formatNewsCache(etag, body), etag2, body2));
  FUZZ_CHECK(body2 == body);
  return 0;
}
