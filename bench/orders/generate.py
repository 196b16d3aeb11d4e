#!/usr/bin/env python3
"""Writes the documents of one benchmark order, the same bytes on every run.

    generate.py KIND DIR SCALE

KIND is one of
  pdf    about 200 MB of PDF-like documents of 2-9 MB: mostly Flate-like streams that do not
         compress, with page text between them;
  text   about 100 MB of plain-text documents: Czech- and English-like prose, invoice headers
         and item lines with names, dates and amounts (7-Zip's -mx4 packs it to about 0.3);
  small  3 000 small PDF-like documents, about 90 MB in all.
SCALE multiplies the sizes (1 = full size); the number of small documents stays 3 000.
Prints the number of documents and bytes written.
"""
import os
import random
import sys

MB = 1000 * 1000
# Text: the fall-off of word frequencies, and the share of invoices among the pieces (the
# rest is prose); chosen so that 7-Zip's -mx4 packs the whole text to about 0.3 of its size.
ZIPF = 0.7
INVOICES = 0.2


def pdf_body(rng, size, stream_min, stream_max):
    """A PDF-like byte string of exactly `size` bytes."""
    parts, done = [b"%PDF-1.4\n"], 9
    while done < size:
        text = ("BT /F1 10 Tf 50 %d Td (Faktura c. %d, odberatel %d, castka %d,%02d Kc) Tj ET\n"
                % (rng.randint(50, 800), rng.randint(1, 99999), rng.randint(1, 9999),
                   rng.randint(1, 99999), rng.randint(0, 99))).encode() * rng.randint(5, 40)
        stream = rng.randbytes(rng.randint(stream_min, stream_max))
        chunk = b"obj << /Filter /FlateDecode >> stream\n" + stream + b"\nendstream\n" + text
        chunk = chunk[: size - done]
        parts.append(chunk)
        done += len(chunk)
    return b"".join(parts)[:size]


def gen_pdf(out, scale):
    # The generator of the original single-order bench: same seed, same bytes at scale 1.
    total = int(200 * MB * scale)
    rng = random.Random(2026)
    n, written = 0, 0
    while written < total:
        n += 1
        size = min(total - written, rng.randint(2, 9) * MB)
        with open(os.path.join(out, "faktura_%03d.pdf" % n), "wb") as f:
            f.write(b"%PDF-1.4\n")
            done = 9
            while done < size:
                text = ("BT /F1 10 Tf 50 %d Td (Faktura c. %d, odberatel %d, castka %d,%02d Kc) Tj ET\n"
                        % (rng.randint(50, 800), rng.randint(1, 99999), rng.randint(1, 9999),
                           rng.randint(1, 99999), rng.randint(0, 99))).encode() * rng.randint(5, 40)
                stream = rng.randbytes(rng.randint(20000, 200000))
                chunk = b"obj << /Filter /FlateDecode >> stream\n" + stream + b"\nendstream\n" + text
                chunk = chunk[: size - done]
                f.write(chunk)
                done += len(chunk)
        written += size
    return n, written


CZECH = """a i v na se že je to s o z do jako pro by ale jsou jeho po tak nebo který když jen
už také jak bylo při byl mezi podle před než ještě může této který která které svého proti
faktura objednávka zakázka dodávka zboží služba platba splatnost částka cena daň sazba
odběratel dodavatel společnost smlouva příloha dokument oddělení zákazník účet banka
převod termín doprava sklad položka množství celkem sleva záloha vyúčtování upomínka
dobrý den děkujeme vám za spolupráci prosíme o úhradu v termínu splatnosti uvedené
městský úřad krajský soud stavební řízení rozhodnutí žádost oznámení výzva pokyn
pondělí úterý středa čtvrtek pátek leden únor březen duben květen červen červenec srpen
září říjen listopad prosinec rok měsíc týden den hodina ulice náměstí město obec kraj
Praha Brno Ostrava Plzeň Liberec Olomouc Pardubice Zlín Jihlava Kolín Tábor Písek
nový starý velký malý první další poslední celý vlastní dobrý důležitý obchodní právní
být mít moci muset chtít vědět dát říci jít udělat platit zaslat doručit potvrdit""".split()

ENGLISH = """the of and to in is that for it as with was on be by this are from at or an
which have not has had but were all their been its one more also new would other about
invoice order delivery goods service payment due amount price tax rate customer supplier
company contract attachment document department account bank transfer date shipping
warehouse item quantity total discount deposit statement reminder please find attached
thank you for your business kindly pay within days of receipt according to the terms
letter notice decision request application report summary meeting project schedule
Monday Tuesday Wednesday Thursday Friday January February March April May June July
August September October November December year month week street square city region
first last next previous whole own good important commercial legal standard monthly""".split()

SURNAMES = ("Novák Svoboda Novotný Dvořák Černý Procházka Kučera Veselý Horák Němec Marek "
            "Pospíšil Pokorný Hájek Král Jelínek Růžička Beneš Fiala Sedláček Doležal Zeman").split()
FIRMS = ("Stavby Tiskárna Agro Elektro Doprava Kovo Dřevo Lékárna Pekárna Autoservis Papírnictví "
         "Účetnictví Stavebniny Nábytek Optika Zahradnictví").split()
GOODS = ("Papír A4 kancelářský|Toner černý|Obálky C5 samolepicí|Šanon pákový|Kartáček|Kabel USB-C 2 m|"
         "Svorky 24/6|Lepicí páska 19 mm|Etikety 70x36|Monitor 24\"|Klávesnice CZ|Myš bezdrátová|"
         "Servis tiskárny (hod.)|Doprava Praha|Poštovné|Kancelářská židle|Baterie AA (4 ks)|"
         "Sešit A5 linkovaný|Zvýrazňovač žlutý|Razítko samobarvicí").split("|")


def gen_text(out, scale):
    rng = random.Random(1917)
    # A vocabulary of a few thousand words: the base words, their inflected forms, and
    # made-up words from Czech-like syllables (names, terms), as a real corpus has.
    vocab = CZECH + ENGLISH
    vocab += [w + s for w in CZECH if len(w) > 3 for s in ("a", "u", "y", "em", "ou", "ách", "ové", "ům", "ého", "ími")]
    vocab += [w + s for w in ENGLISH if len(w) > 3 for s in ("s", "ed", "ing", "er", "ly")]
    syllables = ("ko pa ne vy lo ra ši mu de tě zá pro stra kli bě vo da ny če ho me ří lu "
                 "sta ve ni ta po dob kra jí mě no li va ka za se ma tr hy bo du").split()
    vocab += ["".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))) for _ in range(4000)]
    # Word frequencies that fall off like a natural language's (Zipf), the real words
    # first, so that prose compresses about as well as real prose does.
    order = list(dict.fromkeys(vocab))
    cum, acc = [], 0.0
    for rank in range(len(order)):
        acc += 1.0 / (rank + 1) ** ZIPF
        cum.append(acc)

    def prose(words):
        ws = rng.choices(order, cum_weights=cum, k=words)
        lines, line = [], []
        width = 0
        for i, w in enumerate(ws):
            if line and rng.random() < 0.07:
                line[-1] += rng.choice((".", ".", ",", ",", ";", ":"))
            line.append(w)
            width += len(w) + 1
            if width > 88:
                lines.append(" ".join(line))
                line, width = [], 0
        if line:
            lines.append(" ".join(line))
        return "\n".join(lines) + ".\n\n"

    def invoice():
        year = rng.randint(2019, 2026)
        num = rng.randint(1, 99999)
        day, month = rng.randint(1, 28), rng.randint(1, 12)
        who = "%s %s s.r.o." % (rng.choice(FIRMS), rng.choice(SURNAMES))
        head = ("FAKTURA - DAŇOVÝ DOKLAD č. %d%05d\n"
                "Datum vystavení: %d.%d.%d    Datum splatnosti: %d.%d.%d\n"
                "Odběratel: %s, %s %d, %03d %02d %s\n"
                "IČO: %08d    DIČ: CZ%08d    Variabilní symbol: %d%05d\n"
                "Pol.  Množství  Popis                              Cena/MJ        Celkem\n"
                % (year, num, day, month, year, min(day + 14, 28), month, year, who,
                   rng.choice(("Náměstí Míru", "Husova", "Masarykova", "Nádražní", "Školní")),
                   rng.randint(1, 250), rng.randint(100, 799), rng.randint(0, 99),
                   rng.choice(("Praha", "Brno", "Ostrava", "Plzeň", "Olomouc")),
                   rng.randint(0, 99999999), rng.randint(0, 99999999), year, num))
        rows, total = [], 0
        for i in range(rng.randint(3, 40)):
            qty = rng.choice((1, 1, 1, 2, 2, 3, 5, 10, 12, 20, 50, 100))
            price = rng.randint(1, 2000) * 10 ** rng.randint(1, 3) + rng.choice((0, 0, 50, 90))
            total += qty * price
            rows.append("%3d  %5d ks  %-34s %9d,%02d Kč %10d,%02d Kč\n"
                        % (i + 1, qty, rng.choice(GOODS), price // 100, price % 100,
                           qty * price // 100, qty * price % 100))
        tail = ("Celkem bez DPH: %d,%02d Kč   DPH 21 %%: %d,%02d Kč   K úhradě: %d,%02d Kč\n"
                "Bankovní spojení: %d-%010d/%04d\n\n"
                % (total // 100, total % 100, total * 21 // 10000, total * 21 // 100 % 100,
                   total * 121 // 10000, total * 121 // 100 % 100, rng.randint(0, 999999),
                   rng.randint(0, 9999999999), rng.choice((100, 300, 800, 2010, 2700, 3030, 5500, 6100))))
        return head + "".join(rows) + tail

    total = int(100 * MB * scale)
    n, written = 0, 0
    while written < total:
        n += 1
        size = min(total - written, rng.randint(500, 3000) * 1000)
        parts, done = [], 0
        while done < size:
            piece = invoice() if rng.random() < INVOICES else prose(rng.randint(40, 400))
            parts.append(piece)
            done += len(piece.encode())
        data = "".join(parts).encode()[:size]
        with open(os.path.join(out, "dopis_%03d.txt" % n), "wb") as f:
            f.write(data)
        written += len(data)
    return n, written


def gen_small(out, scale):
    rng = random.Random(3000)
    count = 3000
    total = int(90 * MB * scale)
    # Sizes spread over two orders of magnitude (a few KB to a few hundred KB), scaled so
    # that they add up to the total.
    weights = [rng.lognormvariate(0, 1.0) for _ in range(count)]
    factor = total / sum(weights)
    written = 0
    for i, w in enumerate(weights):
        size = max(64, int(w * factor))
        body = pdf_body(rng, size, max(200, size // 20), max(400, size // 3))
        with open(os.path.join(out, "obalka_%04d.pdf" % (i + 1)), "wb") as f:
            f.write(body)
        written += len(body)
    return count, written


def main():
    kind, out, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
    os.makedirs(out)
    n, written = {"pdf": gen_pdf, "text": gen_text, "small": gen_small}[kind](out, scale)
    print("%d documents, %d bytes" % (n, written))


if __name__ == "__main__":
    main()
