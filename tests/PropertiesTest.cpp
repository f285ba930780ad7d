/*
 * Checks how a property table is built, looked up, copied and loaded from text. The tests share no
 * state: each builds its own objects and reads the results back through the public lookups. Lists
 * of names are compared as whole vectors, so a stray key or a different order fails as well as a
 * wrong value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "middleware/base/Properties.h"

namespace {

TEST(PropertiesTest, TableReadsPairsUpToTheEmptyKeyAndNoFurther) {
  const char* table[] = {"a", "1", "b.c", "2", "", "after", "ignored"};
  RTC::Properties p(table, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.getProperty("a"), "1");
  EXPECT_EQ(p.getProperty("b.c"), "2");
  EXPECT_FALSE(p.hasKey("after"));
  EXPECT_EQ(p.propertyNames(), (std::vector<std::string>{"a", "b.c"}));

  // The limit counts pairs, not array entries: with 1, "a" and its value are read and "b.c" is
  // not.
  RTC::Properties limited(table, 1);
  EXPECT_EQ(limited.propertyNames(), (std::vector<std::string>{"a"}));
}

TEST(PropertiesTest, DottedKeysMakeNodesAndIndexingCreatesThem) {
  RTC::Properties p;
  EXPECT_FALSE(p.hasKey("port.dataport.in.tcp_any"));
  // Nothing is assigned here: indexing alone must make the key exist.
  p["port.dataport.in.tcp_any"];
  ASSERT_TRUE(p.hasKey("port.dataport.in.tcp_any"));
  RTC::Properties& node = p.getNode("port.dataport.in.tcp_any");
  EXPECT_EQ(node.name(), "tcp_any");
  EXPECT_EQ(&node, &p.getNode("port.dataport.in.tcp_any"));
  node.setProperty("x", "y");
  EXPECT_EQ(p.getProperty("port.dataport.in.tcp_any.x"), "y");
  EXPECT_EQ(p.getProperty("missing", "fallback"), "fallback");
}

TEST(PropertiesTest, CopiesAreDeep) {
  RTC::Properties original;
  original.setProperty("a.b", "1");
  RTC::Properties copy(original);
  copy.setProperty("a.b", "2");
  EXPECT_EQ(original.getProperty("a.b"), "1");
  RTC::Properties assigned;
  assigned = original;
  // Changes the source this time, where the copy was changed above, so sharing would show in
  // either direction.
  original.setProperty("a.b", "3");
  EXPECT_EQ(assigned.getProperty("a.b"), "1");
}

TEST(PropertiesTest, LoadReadsBothSeparatorsCommentsAndContinuations) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // The url value holds a ':' itself, so the split must come at the first separator, '='. The last
  // text ends in a backslash with no line to continue, and the backslash is dropped.
  const std::vector<Case> cases{
      {"a=1\nb: 2\n", {{"a", "1"}, {"b", "2"}}},
      {"  spaced.key  =  value with spaces  \n", {{"spaced.key", "value with spaces"}}},
      {"# comment\n! also\n\nx=y\n", {{"x", "y"}}},
      {"long=one \\\n  two\n", {{"long", "one two"}}},
      {"url=http://h:1/p\n", {{"url", "http://h:1/p"}}},
      {"crlf=v\r\n", {{"crlf", "v"}}},
      {"=novalue\n:also\n", {}},
      {"last=tail\\", {{"last", "tail"}}},
  };
  for (const auto& c : cases) {
    RTC::Properties p;
    std::istringstream in(c.text);
    p.load(in);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& key : p.propertyNames()) got.emplace_back(key, p.getProperty(key));
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
