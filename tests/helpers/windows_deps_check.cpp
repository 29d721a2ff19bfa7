// The Windows build's libraries, linked the way the provider links them and
// used once each under Wine: a library whose static dependencies are missing
// fails to link, and one built without a feature the provider needs
// (Schannel, zlib, the NFKC data, non-transitional IDNA) fails here. Prints
// one line per library and exits 0 when all of them answered as expected.
#include <archive.h>
#include <curl/curl.h>
#include <dmtx.h>
#include <fmt/format.h>
#include <gif_lib.h>
#include <gumbo.h>
#include <idn2.h>
#include <re2/re2.h>
#include <spng.h>
#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace {

// Every check runs even after one has failed, so a single run reports them all; wmain turns this
// count into the exit status at the end.
int failures = 0;

// Only `ok` decides the result; `detail` is printed for the reader of the log.
void check(const char* library, bool ok, const std::string& detail) {
  std::printf("%-10s %s %s\n", library, ok ? "ok  " : "FAIL", detail.c_str());
  if (!ok) ++failures;
}

void check_icu() {
  // ICU calls do nothing when handed a status that already holds a failure, so the status is set
  // back to U_ZERO_ERROR before each independent step.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet changed(icu::UnicodeString(u"[:NFKC_QC=No:]"), status);
  // U+FB01, the "fi" ligature, is a character NFKC changes: it is in the set, and normalizing it
  // below gives the two units "f" and "i".
  const bool set_ok = U_SUCCESS(status) && changed.contains(0xFB01);
  status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  UChar out[8];
  const UChar ligature[] = {0xFB01};
  const int32_t n = U_SUCCESS(status) ? unorm2_normalize(nfkc, ligature, 1, out, 8, &status) : 0;
  const bool nfkc_ok = U_SUCCESS(status) && n == 2 && out[0] == u'f' && out[1] == u'i';
  // Final sigma and the dotted capital I, which Windows' own mapping misses.
  const UChar upper[] = {0x0130, 0x039F, 0x03A3};
  UChar lower[8];
  status = U_ZERO_ERROR;
  // The empty locale is the root one, so no Turkish rules apply. Three units become four: U+0130
  // gives "i" and U+0307, U+039F gives U+03BF, and U+03A3, last in the word, gives the final sigma
  // U+03C2.
  const int32_t m = u_strToLower(lower, 8, upper, 3, "", &status);
  const bool lower_ok = U_SUCCESS(status) && m == 4 && lower[1] == 0x0307 && lower[3] == 0x03C2;
  check("icu", set_ok && nfkc_ok && lower_ok,
        fmt::format("set {} nfkc {} lower {}", set_ok, nfkc_ok, lower_ok));
}

// A symbol drawn by the library and read back.
void check_dmtx() {
  const std::string text = "KI1:0123456789AB";
  std::string read;
  DmtxEncode* encode = dmtxEncodeCreate();
  // The encoder takes a pointer to non-const bytes, so it gets a copy and `text` stays intact for
  // the comparison.
  std::string bytes = text;
  if (encode != nullptr &&
      dmtxEncodeDataMatrix(encode, static_cast<int>(bytes.size()), reinterpret_cast<unsigned char*>(bytes.data())) ==
          DmtxPass) {
    // The image refers to the encoder's pixels without copying them, so `encode` has to be
    // destroyed after `image`.
    DmtxImage* image = dmtxImageCreate(encode->image->pxl, dmtxImageGetProp(encode->image, DmtxPropWidth),
                                       dmtxImageGetProp(encode->image, DmtxPropHeight), DmtxPack24bppRGB);
    // Each step runs only if the one before it gave a result. A break anywhere leaves `read`
    // empty, which cannot equal `text`.
    DmtxDecode* decode = image != nullptr ? dmtxDecodeCreate(image, 1) : nullptr;
    DmtxRegion* region = decode != nullptr ? dmtxRegionFindNext(decode, nullptr) : nullptr;
    DmtxMessage* message = region != nullptr ? dmtxDecodeMatrixRegion(decode, region, DmtxUndefined) : nullptr;
    if (message != nullptr) {
      read.assign(reinterpret_cast<const char*>(message->output), static_cast<std::size_t>(message->outputIdx));
      dmtxMessageDestroy(&message);
    }
    if (region != nullptr) dmtxRegionDestroy(&region);
    if (decode != nullptr) dmtxDecodeDestroy(&decode);
    if (image != nullptr) dmtxImageDestroy(&image);
  }
  if (encode != nullptr) dmtxEncodeDestroy(&encode);
  check("libdmtx", read == text, read);
}

}  // namespace

int wmain() {
  sqlite3* db = nullptr;
  int answer = 0;
  if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
    // The callback gets `answer` through the void pointer, as a lambda with a capture would not
    // convert to a C function pointer. If the query fails, `answer` stays 0 and not 42.
    sqlite3_exec(
        db, "select json_extract('{\"a\":41}', '$.a') + 1",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          return 0;
        },
        &answer, nullptr);
    sqlite3_close(db);
  }
  check("sqlite3", answer == 42, sqlite3_libversion());

  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  const std::string ssl = curl->ssl_version != nullptr ? curl->ssl_version : "";
  check("curl", ssl.find("Schannel") != std::string::npos && (curl->features & CURL_VERSION_LIBZ) != 0,
        fmt::format("{} {}", curl->version, ssl));

  archive* reader = archive_read_new();
  // Built without zlib, libarchive returns ARCHIVE_WARN here and falls back on an external gzip
  // program, so only ARCHIVE_OK counts.
  const bool archive_ok = archive_read_support_format_zip(reader) == ARCHIVE_OK &&
                          archive_read_support_filter_gzip(reader) == ARCHIVE_OK;
  archive_read_free(reader);
  check("libarchive", archive_ok, archive_version_string());

  zip_error_t error;
  zip_error_init_with_code(&error, ZIP_ER_NOENT);
  // The error owns the text it returns, so zip_error_fini comes after the check.
  check("libzip", std::strlen(zip_error_strerror(&error)) > 0, zip_libzip_version());
  zip_error_fini(&error);

  check("re2", RE2::FullMatch("abc123", "[a-z]+\\d+"), "");

  GumboOutput* page = gumbo_parse("<p id=x>hi");
  check("gumbo", page != nullptr && page->root->type == GUMBO_NODE_ELEMENT, "");
  gumbo_destroy_output(&kGumboDefaultOptions, page);

  char* ascii = nullptr;
  const int rc = idn2_to_ascii_8z("fa\xC3\x9F.de", &ascii, IDN2_NONTRANSITIONAL);
  // Non-transitional processing keeps the sharp s, giving "xn--fa-hia.de"; transitional processing
  // would give "fass.de". `rc` is tested first because `ascii` may still be null after a failure.
  check("libidn2", rc == IDN2_OK && std::string(ascii) == "xn--fa-hia.de", ascii != nullptr ? ascii : "");
  idn2_free(ascii);

  check_icu();
  check_dmtx();

  spng_ctx* png = spng_ctx_new(0);
  check("spng", png != nullptr, "");
  spng_ctx_free(png);

  jpeg_decompress_struct jpeg{};
  jpeg_error_mgr jpeg_errors{};
  // The error manager must be in place before the create call, which reports a library version or
  // struct size mismatch through it. The standard handler then exits the process, so reaching the
  // check is itself the pass.
  jpeg.err = jpeg_std_error(&jpeg_errors);
  jpeg_create_decompress(&jpeg);
  jpeg_destroy_decompress(&jpeg);
  check("jpeg", true, "");

  check("webp", WebPGetDecoderVersion() > 0 && WebPGetDemuxVersion() > 0, "");

  int gif_error = 0;
  // The open is meant to fail: the pass is a null handle together with this exact error code.
  GifFileType* gif = DGifOpenFileName("Z:\\nonexistent.gif", &gif_error);
  check("giflib", gif == nullptr && gif_error == D_GIF_ERR_OPEN_FAILED, GifErrorString(gif_error));

  check("zlib", std::string(zlibVersion()).size() > 0, zlibVersion());
  return failures == 0 ? 0 : 1;
}
