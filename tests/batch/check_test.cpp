// check's verdicts, against what corvexan's dw decides for the same files:
// dw replaces a file exactly when check finds it whole and opened by the
// phrase.
#include "batch/harness.hpp"

namespace corvexan::batch_test {
namespace {

using ::testing::HasSubstr;

struct Case {
  std::string name;
  std::string bytes;
  std::string verdict;  // check's words for it with the phrase "quilt"
};

std::vector<Case> cases() {
  std::vector<Case> c;
  for (const std::size_t size : {0u, 1u, 5u, 7u, 8u, 13u, 4096u}) {
    const std::string plain = test::random_bytes(size, static_cast<unsigned>(size + 40));
    const unsigned fill = 8 - size % 8;
    c.push_back({"right" + std::to_string(size), corvexan_result(plain, "e", "quilt"),
                 "whole, opens with pass phrase 2 (a wrong one would pass 1 in 2^" +
                     std::to_string(8 * fill) + ")"});
  }
  const std::string container = corvexan_result(test::random_bytes(100, 2), "e", "quilt");
  c.push_back({"wrong", corvexan_result(test::random_bytes(100, 3), "e", "other"),
               "whole, opens with none of the pass phrases"});
  std::string damaged = container;
  damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x40);
  c.push_back({"damaged", damaged, "whole, opens with none of the pass phrases"});
  c.push_back(
      {"cut", container.substr(0, container.size() - 1), "cut, so no pass phrase can be tried"});
  c.push_back({"extra", container + "x",
               "extra bytes, opens with pass phrase 2 (a wrong one would pass 1 in 2^32)"});
  c.push_back({"tiny", "abc", "not a container, so no pass phrase can be tried"});
  // A length field without a whole block: as the page reads it, no container.
  c.push_back({"no block", std::string("\0\0\0\0abcd", 8),
               "not a container, so no pass phrase can be tried"});
  c.push_back({"negative", std::string("\xff\xff\xff\xff", 4) + std::string(8, 'x'),
               "not a container, so no pass phrase can be tried"});
  return c;
}

class Check : public BatchTest {};

TEST_F(Check, VerdictsAgreeWithOverwriteDecryption) {
  const std::vector<Case> all = cases();
  for (const Case& c : all) write_file(path("c") / c.name, c.bytes);
  const std::string pf = phrase_file("quilx\nquilt\n");
  const Finished r = batch({"check", "-q", "-r", "--phrase-file", pf, "c"});
  EXPECT_EQ(r.status, 1);
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(r.out, HasSubstr("c/" + c.name + ": " + c.verdict + "\n"));
    // What dw does with the same file.
    test::Spawned dw({corvexan_binary(), c.name, "dw", "quilt"}, path("c"));
    (void)dw.finish();
    const bool replaced = read_file(path("c") / c.name) != c.bytes;
    EXPECT_EQ(replaced, c.verdict.starts_with("whole, opens with pass phrase"));
  }
  // Without a phrase, only the layout; exit 0 only when every file is whole.
  write_file(path("w/a"), all[0].bytes);
  const Finished layout = batch({"check", "-q", "w/a"});
  EXPECT_EQ(layout.status, 0) << layout.err;
  EXPECT_EQ(layout.out, "w/a: whole\n");
}

}  // namespace
}  // namespace corvexan::batch_test
