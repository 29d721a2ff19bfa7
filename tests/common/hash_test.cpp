/*
 * Checks the one-shot, incremental and file forms of the hash helpers. Literal digests pin the
 * actual values, while the chunked SHA-256 run and the file run are compared with sha256 over the
 * whole input, so those two show agreement between the forms. The file test also covers the
 * failure side: a size limit and a missing path each give their own error kind.
 */
#include "common/hash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace kiv::common {
namespace hash_test {

TEST(Hash, KnownVectors) {
  struct Case {
    std::string input;
    const char* sha256;
    const char* md5;
  };
  // The length 3 in the last case keeps the zero byte; a string built from the bare literal would
  // end after "a".
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "8215ef0796a20bcaaae116d3876c664a"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138", "70350f6027bce3713f6b76473084309b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256_hex(c.input), c.sha256);
    EXPECT_EQ(sha256_digest_text(c.input), std::string("sha256:") + c.sha256);
    EXPECT_EQ(md5_hex(c.input), c.md5);
  }
}

TEST(Hash, IncrementalMatchesOneShotAndResets) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256Hasher sha;
  Md5Hasher md;
  // The text has 43 bytes, so this feeds six pieces of 7 and a last one of 1, which substr cuts
  // short by itself.
  for (std::size_t i = 0; i < text.size(); i += 7) {
    sha.update(std::string_view(text).substr(i, 7));
    md.update(std::string_view(text).substr(i, 7));
  }
  EXPECT_EQ(sha.finish(), sha256(text));
  EXPECT_EQ(to_hex_lower(md.finish()), "9e107d9d372bb6826bd81d3542a419d6");
  // After finish the hasher starts over.
  sha.update("abc");
  EXPECT_EQ(digest_text(sha.finish()),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, HexIsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(to_hex_lower(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(to_hex_lower(std::string_view()), "");
}

TEST(Hash, FileHashStreamsAndRespectsLimit) {
  kiv::test_support::TempDir temp("kiv-hash");
  const std::filesystem::path dir = temp.path();
  // Larger than one read piece, so the streaming path is exercised.
  std::string content(600 * 1024, '\0');
  // 31 is odd, so each run of 256 bytes holds every byte value once, line feeds and zeros
  // included.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  const auto file = dir / "blob.bin";
  // Binary mode keeps Windows from widening the line feeds. The temporary stream closes at the end
  // of this statement, so the bytes are written out before the file is hashed.
  std::ofstream(file, std::ios::binary) << content;

  auto digest = sha256_file(file);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, sha256(content));

  auto too_small = sha256_file(file, content.size() - 1);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().kind, FsErrorKind::TooLarge);

  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
}

}  // namespace
}  // namespace kiv::common
