// The letter service's answer: which documents are positive, and what each one yields.
#include "letter/uKalvioAnswer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: the body handed to ParseKalvioAnswer, the return value it must give, and
// the four answer fields expected afterwards; an empty string or 0 in a row means that body must
// not have set the field.
struct TAnswerCase {
  // Printed by operator<< and also used as the test's name, so it must stay unique within Cases
  // and hold only letters, digits and underscores.
  const char* Name;
  std::string Body;
  bool Positive;
  std::string KodObj;
  std::string KodRR;
  // Either the description of the last reported error or the parser's failure message, such as
  // "Element 'chyby' not found".
  std::string ErrorItem;
  // The kod attribute of the last reported error as a 32-bit number; a row expects 0 when no error
  // was read.
  int32_t CodeError;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& Os, const TAnswerCase& C) { return Os << C.Name; }

// Order number A1 and posting number RR9, which the positive rows expect back in KodObj and KodRR.
const std::string Numbers = "<kod_objednavky>A1</kod_objednavky><podaci_cislo>RR9</podaci_cislo>";

// A negative answer: one "chyby" with the given children, and the shipment number K7.
std::string Negative(const std::string& Children) {
  // As the rows show, KodObj K7 is expected only where at least one reported error was read; rows
  // that read no error, or fail on the first one, expect it empty.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<odpoved>\n  <chyby stav=\"1\">" + Children +
         "</chyby>\n  <kod_objednavky>K7</kod_objednavky>\n</odpoved>\n";
}

// One reported error: a white-space text node first, the description second.
std::string Error(const std::string& Kod, const std::string& Text, const std::string& Stav = "1") {
  // Stav defaults to "1"; rows pass 0 or 2 to make an error that the parser skips. The white-space
  // before <popis> is what makes popis child node 1, the node the description is taken from.
  return "\n    <zaznam stav=\"" + Stav + "\"><chyba kod=\"" + Kod + "\">\n      <popis>" + Text +
         "</popis>\n    </chyba></zaznam>\n  ";
}

// Rows to read together: in LastReportedErrorWins the stav 0 error 99 is skipped and 22 overwrites
// 11, giving Druhá and 22; in FailureAfterAnErrorKeepsWhatWasRead 11 is read, then zz fails, so
// the failure message replaces the description while CodeError keeps 11. 2147483648 is one above
// the largest int32_t, so it fails as out of range rather than wrapping.
const TAnswerCase Cases[] = {
    {"Positive", "<x><chyby stav=\"0\"/>" + Numbers + "</x>", true, "A1", "RR9", "", 0},
    {"PositiveNumbersAnywhereBelowTheRoot",
     "<a><b><chyby stav=\"0\"></chyby></b><c><kod_objednavky>A1</kod_objednavky></c><d><e>"
     "<podaci_cislo>RR9</podaci_cislo></e></d></a>",
     true, "A1", "RR9", "", 0},
    {"TextOfANodeIsAllItsCharacterData",
     "<x><chyby stav=\"0\"/><kod_objednavky>A<i>1</i><![CDATA[-2]]></kod_objednavky>"
     "<podaci_cislo> RR9 </podaci_cislo></x>",
     true, "A1-2", " RR9 ", "", 0},
    {"FirstElementOfANameCounts",
     "<x><chyby stav=\"0\"/><kod_objednavky>A1</kod_objednavky><kod_objednavky>B2</kod_objednavky>"
     "<podaci_cislo>RR9</podaci_cislo><chyby stav=\"1\"/></x>",
     true, "A1", "RR9", "", 0},
    // What was read before the failure stays.
    {"PositiveWithoutPostingNumberFails", "<x><chyby stav=\"0\"/><kod_objednavky>A1</kod_objednavky></x>", false,
     "A1", "", "Element 'podaci_cislo' not found", 0},
    {"StavWithBlankIsNotZero", "<x><chyby stav=\" 0\"/>" + Numbers + "</x>", false, "", "", "", 0},
    {"StavWithTwoZerosIsNotZero", "<x><chyby stav=\"00\"/>" + Numbers + "</x>", false, "", "", "", 0},
    {"ErrorDescriptionIsTheSecondChildTrimmed", Negative(Error("12", " Chybný formát\t")), false, "K7", "",
     "Chybný formát", 12},
    {"ErrorDescriptionAsTextNode", Negative("<z stav=\"1\"><chyba kod=\"3\"><b/>\n  Neplatná adresa \n</chyba></z>"),
     false, "K7", "", "Neplatná adresa", 3},
    // A comment is a child node like any other: the description after it is the second child.
    {"CommentCountsAsAChildNode", Negative("<z stav=\"1\"><chyba kod=\"5\"><!-- popis -->Chybí adresa</chyba></z>"),
     false, "K7", "", "Chybí adresa", 5},
    {"ErrorElementWithOneChildFails", Negative("<z stav=\"1\"><chyba kod=\"12\">Popis</chyba></z>"), false, "", "",
     "Node 'chyba' has no child node 1", 0},
    {"DuplicateNamesTheEarlierNumber", Negative(Error("-35", "Duplicitní zásilka")), false, "K7", "",
     "Duplicitní zásilka", -35},
    {"KodNotANumberFails", Negative(Error("x35", "Duplicitní zásilka")), false, "", "",
     "'x35' is not a valid integer value", 0},
    {"KodOutOfRangeFails", Negative(Error("2147483648", "Popis")), false, "", "",
     "'2147483648' is not a valid integer value", 0},
    {"KodMissingFails", Negative("<z stav=\"1\"><chyba>\n<popis>P</popis></chyba></z>"), false, "", "",
     "Attribute 'kod' of node 'chyba' not found", 0},
    {"NoChildWithStavOne", Negative(Error("12", "Popis", "0") + Error("13", "Popis", "2")), false, "", "", "", 0},
    {"ChildWithoutStavFails", Negative("\n<z><chyba kod=\"1\">\n<p>P</p></chyba></z>"), false, "", "",
     "Attribute 'stav' of node 'z' not found", 0},
    // The failure names the node as text, also when its name is not UTF-8.
    {"Windows1250NodeNameInAFailure", Negative("\n<z\x9A><chyba kod=\"1\">\n<p>P</p></chyba></z\x9A>"), false, "",
     "", "Attribute 'stav' of node 'z\xC5\xA1' not found", 0},
    {"OnlyChybaElementsOfAChildCount", Negative("<z stav=\"1\"><jine kod=\"9\"> <p>X</p></jine></z>"), false, "", "",
     "", 0},
    {"LastReportedErrorWins", Negative(Error("11", "První") + Error("99", "Nehlášená", "0") + Error("22", "Druhá")),
     false, "K7", "", "Druhá", 22},
    {"FailureAfterAnErrorKeepsWhatWasRead", Negative(Error("11", "První") + Error("zz", "Druhá")), false, "K7", "",
     "'zz' is not a valid integer value", 11},
    {"NamesAreCaseSensitive", "<x><Chyby stav=\"0\"/>" + Numbers + "</x>", false, "", "", "Element 'chyby' not found",
     0},
    {"ChybyWithoutStavFails", "<x><chyby/>" + Numbers + "</x>", false, "", "",
     "Attribute 'stav' of node 'chyby' not found", 0},
    {"DocumentElementItselfIsNotSearched", "<chyby stav=\"0\">" + Numbers + "</chyby>", false, "", "",
     "Element 'chyby' not found", 0},
    {"MalformedXml", "<x><chyby stav=\"0\">" + Numbers + "</x>", false, "", "", "Start-end tags mismatch", 0},
    {"EmptyBody", "", false, "", "", "No document element found", 0},
    {"Windows1250Description",
     "<?xml version=\"1.0\" encoding=\"windows-1250\"?><x><chyby stav=\"1\"><z stav=\"1\"><chyba kod=\"4\"> "
     "<p>Chybn\xFD \x9A\xED\xF8\x6B\x61</p></chyba></z></chyby><kod_objednavky>K7</kod_objednavky></x>",
     false, "K7", "", "Chybný šířka", 4},
};

// Empty fixture; it exists so that each row of Cases runs as its own named test.
class KalvioAnswer : public testing::TestWithParam<TAnswerCase> {};

TEST_P(KalvioAnswer, Reads) {
  const TAnswerCase& c = GetParam();
  // A fresh answer per row, so any field a row expects filled can only come from this parse.
  TKalvioAnswer a;
  // The return value separates a positive answer from everything else: malformed XML, a reported
  // error and a missing element all give false, and only the fields tell them apart.
  EXPECT_EQ(ParseKalvioAnswer(c.Body, a), c.Positive);
  EXPECT_EQ(a.KodObj, c.KodObj);
  EXPECT_EQ(a.KodRR, c.KodRR);
  EXPECT_EQ(a.ErrorItem, c.ErrorItem);
  EXPECT_EQ(a.CodeError, c.CodeError);
}

// The row's Name becomes the test name suffix, e.g. Documents/KalvioAnswer.Reads/EmptyBody.
INSTANTIATE_TEST_SUITE_P(Documents, KalvioAnswer, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TAnswerCase>& I) { return std::string(I.param.Name); });

}  // namespace
