#ifndef TAVRIN_TESTS_NAMINGFIXTURE_H
#define TAVRIN_TESTS_NAMINGFIXTURE_H

// A test with a private omniNames in a scratch folder of its own, started
// before each test, and a client of it made on first use. Members of a
// derived fixture (the processes it starts) go before the naming server.

#include <gtest/gtest.h>

#include <memory>

#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "middleware/naming/NamingService.h"

class NamingFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_naming.start()) << "omniNames did not start"; }

  RTC::NamingService& ns() {
    if (!m_ns) m_ns = std::make_unique<RTC::NamingService>(orbtest::orb(), m_naming.address());
    return *m_ns;
  }

  proc::TempDir m_dir;
  proc::NamingServer m_naming{m_dir};
  std::unique_ptr<RTC::NamingService> m_ns;
};

#endif
