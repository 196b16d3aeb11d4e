// While it lives, the calling thread converts characters as UTF-8 whatever the process's
// locale: libarchive converts entry names through the locale and would drop every non-ASCII
// name under the "C" locale.
#pragma once

#include <locale.h>

namespace TestSupport {

class TUtf8CharacterScope {
 public:
  TUtf8CharacterScope() {
    // Only the character type changes; the thread's other categories are kept.
    locale_t base = ::duplocale(::uselocale(static_cast<locale_t>(0)));
    if (!base) return;
    fLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
    if (!fLocale) {  // no UTF-8 locale installed: the thread's locale stays
      ::freelocale(base);
      return;
    }
    fPrevious = ::uselocale(fLocale);
  }
  ~TUtf8CharacterScope() {
    if (!fLocale) return;
    ::uselocale(fPrevious);
    ::freelocale(fLocale);
  }
  TUtf8CharacterScope(const TUtf8CharacterScope&) = delete;
  TUtf8CharacterScope& operator=(const TUtf8CharacterScope&) = delete;

 private:
  locale_t fLocale = static_cast<locale_t>(0);
  locale_t fPrevious = static_cast<locale_t>(0);
};

}  // namespace TestSupport
