/*
 * Removes a leading six-character code such as "[150] " from a text.
 */
#include "messages/uMessages.h"

std::string WithoutCode(const std::string& Text) {
  if (Text.size() >= 6 && Text[0] == '[' && Text[4] == ']' && Text[5] == ' ') return Text.substr(6);
  return Text;
}
