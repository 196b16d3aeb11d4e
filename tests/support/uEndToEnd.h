// What the end-to-end tests of the built client begin with: GoogleTest, the matchers they read
// the client's console, logs and files with, the run and file fixtures, and the sandbox.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "uSandboxProcess.h"
#include "uTestSupport.h"

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using namespace TestSupport;
