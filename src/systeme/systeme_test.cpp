#include "systeme/systeme.h"
#include <gtest/gtest.h>
TEST(Systeme, Vide) {}
