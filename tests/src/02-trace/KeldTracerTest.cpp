/*
 * Checks that qualifiedFunctionName reduces a function signature to its qualified name. The return
 * type, parameter list and const are dropped, a template return type with commas and spaces is
 * handled, and either spelling of an anonymous namespace becomes `anonymous-namespace' with the
 * namespaces around it removed.
 */
#include "KeldTracer.h"

#include <gtest/gtest.h>

using KeldDebug::qualifiedFunctionName;

TEST(KeldTracer, QualifiedFunctionNames) {
  struct Case {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"int RIDAVIZ::Client::runClient(int, char**)", "RIDAVIZ::Client::runClient"},
      {"void RIDAVIZ::Client::CommandLine::parse(const ArgumentVector&)",
       "RIDAVIZ::Client::CommandLine::parse"},
      {"RIDAVIZ::Client::CommandLine::CommandLine()", "RIDAVIZ::Client::CommandLine::CommandLine"},
      {"std::string RIDAVIZ::Client::Option::usageNames() const", "RIDAVIZ::Client::Option::usageNames"},
      {"RIDAVIZ::Client::FinalResult RIDAVIZ::Client::{anonymous}::runRequest(const CommandLine&)",
       "`anonymous-namespace'::runRequest"},
      {"void RIDAVIZ::Client::(anonymous namespace)::vexaLockboxBackup()",
       "`anonymous-namespace'::vexaLockboxBackup"},
      {"std::map<int, std::string> A::f(int)", "A::f"},
  };
  for (const Case& c : cases) EXPECT_EQ(qualifiedFunctionName(c.pretty), c.name) << c.pretty;
}
