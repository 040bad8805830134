// The settings every new engine state starts from, as expectations.
#pragma once

#include <gtest/gtest.h>

#include "olb_kp.h"

inline void expect_default_settings(const olb_global_state &s) {
  EXPECT_EQ(s.pool, nullptr);
  EXPECT_EQ(s.line_penalty, 10);
  EXPECT_EQ(s.hyphen_penalty, 50);
  EXPECT_EQ(s.fitness_penalty, 100);
  EXPECT_EQ(s.last_line_ratio, 0.5);
  EXPECT_EQ(s.consec_hyphen_penalty, 100);
  EXPECT_EQ(s.last_line_short_penalty, 50.0);
  EXPECT_EQ(s.extra_stretch, 0);
  EXPECT_EQ(s.emergency_stretch, 0);
}
