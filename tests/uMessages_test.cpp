/*
 * Checks that message constants format their arguments into the final text, with a bracketed code
 * in front where the message carries one, and that WithoutCode drops that code. Where a message
 * has no code, WithoutCode returns it whole, and a literal text that merely starts with a
 * bracketed number also comes back unchanged.
 */
#include "messages/uMessages.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/uStrings.h"

namespace {

TEST(Messages, CodesAndFormatting) {
  struct TCase {
    std::string Text, Expected;
  };
  const TCase cases[] = {
      {WithoutCode(MsgThreadStart), "Start vlákna "},
      {Format(MsgSendVolumeRetry, 2, "a.7z.001", 3, 5), "[131] Pokus č. 2 o odeslání souboru a.7z.001 (3/5)"},
      {WithoutCode(Format(MsgOrderTransferred, "Z-1")), "Zakázka byla přenesena a uzavřena pod číslem Z-1"},
      {Format(MsgShipmentDuplicate, "a.xml", "dup", "RR1"),
       "[900] Nepodařilo se zpracovat zásilku a.xml. Chyba: dup. Zásilka byla již odesláná pod číslem RR1"},
      {Format(MsgDirNotCreated, "/x/y"), "Nepodařilo se vytvořit adresář: /x/y"},
      {WithoutCode(MsgAppEnd), "Konec aplikace"},  // no code: whole
      {WithoutCode("[12] x"), "[12] x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Text, c.Expected);
  // Separate entries that share a text, and texts that differ only in their code.
  EXPECT_EQ(MsgSendVolumeFailed, MsgSendFileFailed);
  EXPECT_EQ(WithoutCode(MsgAnswerFailed), WithoutCode(MsgSendAnswerFailed));
  EXPECT_EQ(WithoutCode(MsgAnswerFailed), WithoutCode(MsgCloseAnswerFailed));
  EXPECT_EQ(WithoutCode(MsgConnectFailed), WithoutCode(MsgCloseConnectFailed));
}

}  // namespace
