// The texts that name the build's configuration: the help text and the test-mode notice.
#pragma once

#include <string>

// The help text: seventeen lines separated by line feed then carriage return (in that order),
// formatted with AppVersion and AppBuildDate.
extern const std::string MsgHelp;
// Test-mode notice naming the test service's base address.
extern const std::string MsgTestMode;
