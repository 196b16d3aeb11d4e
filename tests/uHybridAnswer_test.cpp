// The order service's answers to steps 1 to 3, read by ReadHash and CheckAnswer.
#include <gtest/gtest.h>

#include "order/uHybridAnswer.h"

namespace {

const std::string H = "0123456789abcdef0123456789abcdef01234567";
const std::string Before = "earlier text";
const std::string NoPopis = "GetNodeTextStr: No text in the the popis node";
const std::string NoHodnota = "GetNodeTextStr: No text in the the hodnota node";

TEST(OrderAnswers, ReadHashAndCheckAnswer) {
  struct Case {
    const char* What;
    std::string Body;
    std::string Hash, HashError;  // ReadHash result and the error text after it
    bool Ok;
    std::string CheckError, KodObj;  // after CheckAnswer (the order number was "K0" before)
  };
  const Case cases[] = {
      {"any root name, code 0", "<x><hodnota>0</hodnota><hash>" + H + "</hash></x>", H, Before, false, NoPopis, ""},
      {"success of step 2 or 3", "<odpoved><hodnota>0</hodnota><popis>OK</popis><kodobjednavky>Z-7</kodobjednavky></odpoved>",
       "", Before, true, Before, "Z-7"},
      {"no order number", "<o><hodnota>0</hodnota><popis>OK</popis></o>", "", Before, true, Before, ""},
      {"an empty popis is present", "<o><hodnota>0</hodnota><popis/></o>", "", Before, true, Before, ""},
      {"order number stored before popis is found missing", "<o><hodnota>0</hodnota><kodobjednavky>Z-8</kodobjednavky></o>",
       "", Before, false, NoPopis, "Z-8"},
      {"refusal with a description", "<o><hodnota>5</hodnota><popis>Neplatny uzivatel</popis><hash>" + H + "</hash></o>",
       "", "Neplatny uzivatel", false, "Neplatny uzivatel", "K0"},
      {"refusal without a description", "<o><hodnota>-1</hodnota></o>", "", Before, false, NoPopis, "K0"},
      {"empty hodnota", "<o><hodnota></hodnota><popis>x</popis></o>", "", "'' is not a valid integer value", false,
       "'' is not a valid integer value", "K0"},
      {"hodnota not a number", "<o><hodnota>0x</hodnota><popis>x</popis></o>", "", "'0x' is not a valid integer value",
       false, "'0x' is not a valid integer value", "K0"},
      {"hodnota missing", "<o><popis>x</popis><hash>" + H + "</hash></o>", "", NoHodnota, false, NoHodnota, "K0"},
      {"hodnota deeper than below the root", "<o><a><hodnota>0</hodnota></a><popis>x</popis></o>", "", NoHodnota,
       false, NoHodnota, "K0"},
      {"the root itself named hodnota", "<hodnota>0</hodnota>", "", Before, false, NoPopis, ""},
      {"malformed XML", "<o><hodnota>0</hodnota><popis>x</popis>", "", NoHodnota, false, NoHodnota, "K0"},
      {"not XML at all", "Internal error", "", NoHodnota, false, NoHodnota, "K0"},
      {"text after a comment is the element's text", "<o><hodnota><!-- c -->0</hodnota><hash>" + H + "</hash></o>", H,
       Before, false, NoPopis, ""},
      {"a hash of any length is handed on", "<o><hodnota>0</hodnota><hash>abc</hash></o>", "abc", Before, false,
       NoPopis, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string error = Before;
    EXPECT_EQ(HybridAnswer::ReadHash(c.Body, error), c.Hash);
    EXPECT_EQ(error, c.HashError);
    std::string kod = "K0";
    error = Before;
    EXPECT_EQ(HybridAnswer::CheckAnswer(c.Body, kod, error), c.Ok);
    EXPECT_EQ(error, c.CheckError);
    EXPECT_EQ(kod, c.KodObj);
  }
}

// The reason given for an opening answer that yields no hash of 40 characters and names no
// reason of its own.
TEST(OrderAnswers, HashProblemNamesWhatIsWrong) {
  const struct {
    const char* What;
    std::string Body, Hash, Reason;
  } cases[] = {
      {"a hash of 39 characters", "<o><hodnota>0</hodnota><hash>" + std::string(39, 'a') + "</hash></o>",
       std::string(39, 'a'), "HASH přenosu má 39 znaků místo 40"},
      {"characters, not bytes", "<o><hodnota>0</hodnota><hash>čč</hash></o>", "čč", "HASH přenosu má 2 znaků místo 40"},
      {"no hash", "<o><hodnota>0</hodnota></o>", "", "Odpověď serveru neobsahuje HASH přenosu"},
      {"an empty hash", "<o><hodnota>0</hodnota><hash/></o>", "", "Odpověď serveru neobsahuje HASH přenosu"},
      {"a refusal without popis", "<o><hodnota>3</hodnota></o>", "", "Server odmítl otevřít přenos (hodnota 3) bez popisu"},
  };
  for (const auto& c : cases) EXPECT_EQ(HybridAnswer::HashProblem(c.Body, c.Hash), c.Reason) << c.What;
}

}  // namespace
