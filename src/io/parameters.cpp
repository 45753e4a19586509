/*
 * Maps effect numbers onto a 10 x 20 table of parameter entries and converts that table to and
 * from its text file. Saving runs parameterFileLines, then SaveParameters joins the lines with CR
 * LF behind a UTF-8 byte order mark and commits them through QSaveFile. Loading runs
 * LoadParameters, then applyParameterBytes decodes the bytes and unifies line ends, then
 * applyParameterLines writes each recognised key into its entry. Loading only overwrites keys that
 * appear in the file; every other field keeps its previous value.
 */
#include "io/parameters.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace pictavo {

// Picks the field through an array of addresses, so k = 3 returns Value3; k must lie in 1..5,
// because nothing here checks it.
int& TParameters::value(int k) {
    int* values[] = {&Value1, &Value2, &Value3, &Value4, &Value5};
    return *values[k - 1];
}

int TParameters::value(int k) const {
    // The const overload reuses the non-const lookup, and the cast only lets it share that code;
    // it never writes through the result.
    return const_cast<TParameters*>(this)->value(k);
}

QString& TParameters::name(int k) {
    QString* names[] = {&Name1, &Name2, &Name3, &Name4, &Name5};
    return *names[k - 1];
}

const QString& TParameters::name(int k) const {
    return const_cast<TParameters*>(this)->name(k);
}

// Splits the number into category and index, as in 305 giving [3][5]. 120 gives index 20 and 1000
// gives category 10, so both return null, as does any negative number.
TParameters* parametersOf(ParameterTable& table, int effectNumber) {
    const int c = effectNumber / 100, i = effectNumber % 100;
    if (effectNumber < 0 || c > 9 || i > 19) return nullptr;
    return &table[c][i];
}

const TParameters* parametersOf(const ParameterTable& table, int effectNumber) {
    return parametersOf(const_cast<ParameterTable&>(table), effectNumber);
}

QStringList parameterFileLines(const ParameterTable& table) {
    QStringList lines;
    // 3 header lines plus 200 sections of 12 lines each gives 2403.
    lines.reserve(2403);
    lines << QStringLiteral("# Pictavo Parameters File")
          << QStringLiteral("# Format: [Effect_Category_Index]") << QString();
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < 20; ++i) {
            const TParameters& p = table[c][i];
            // Each section has 12 lines: this header, five names, five values and a blank
            // separator.
            lines << QStringLiteral("[Effect_%1_%2]").arg(c).arg(i);
            for (int k = 1; k <= 5; ++k)
                lines << QStringLiteral("Name%1=").arg(k) + p.name(k);
            for (int k = 1; k <= 5; ++k)
                lines << QStringLiteral("Value%1=%2").arg(k).arg(p.value(k));
            lines << QString();
        }
    return lines;
}

void applyParameterLines(ParameterTable& table, const QStringList& lines) {
    TParameters* section = nullptr;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // Blank lines, comments, and any key that comes before the first valid section are all
        // ignored.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString header = line.mid(1, line.size() - 2);
            // A bracketed line that is not an "Effect_" header is skipped without closing the
            // section, so keys after it still go to the previous entry.
            if (!header.startsWith(QLatin1String("Effect_"))) continue;
            // A malformed "Effect_" header closes the section: its keys are not ours to guess.
            section = nullptr;
            const QStringList parts = header.split(QLatin1Char('_'));
            // "Effect_3_5" splits into three parts; "Effect_3_5_1" gives four, which leaves the
            // section closed.
            if (parts.size() != 3) continue;
            bool okC = false, okI = false;
            const int c = parts[1].toInt(&okC), i = parts[2].toInt(&okI);
            // An out-of-range header such as "Effect_10_0" also leaves the section null, so its
            // keys are skipped until the next valid header.
            if (okC && okI && c >= 0 && c <= 9 && i >= 0 && i <= 19) section = &table[c][i];
            continue;
        }
        if (!section) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' (index -1) and lines whose key is empty ('=' at index 0).
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        // Name1..Name5 and Value1..Value5, compared without formatting ten strings a line.
        const auto index = [&](QLatin1String prefix) {
            // "Name3" has the prefix plus exactly one character and yields 3; "Name0", "Name6" and
            // "Name12" yield 0, so they are ignored.
            if (key.size() != prefix.size() + 1 || !key.startsWith(prefix)) return 0;
            const char16_t d = key.back().unicode();
            return d >= u'1' && d <= u'5' ? int(d - u'0') : 0;
        };
        if (const int k = index(QLatin1String("Name")))
            section->name(k) = value;
        else if (const int v = index(QLatin1String("Value")))
            section->value(v) = value.toInt(); // 0 when invalid
    }
}

bool SaveParameters(const ParameterTable& table, const QString& fileName, QString* error) {
    // The file starts with the UTF-8 byte order mark and ends with a CR LF after its last, blank,
    // line.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += parameterFileLines(table).join(QStringLiteral("\r\n")).toUtf8();
    bytes += "\r\n";
    QSaveFile file(fileName);
    // A short write or a failed commit leaves the QSaveFile uncommitted, so it is discarded and
    // any existing file stays as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    if (error) *error = file.errorString();
    return false;
}

bool LoadParameters(ParameterTable& table, const QString& fileName, QString* error) {
    // A missing file returns true without touching the table or `error`.
    if (!QFileInfo::exists(fileName)) return true;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    return applyParameterBytes(table, file.readAll(), error);
}

bool applyParameterBytes(ParameterTable& table, const QByteArray& bytes, QString* error) {
    // The whole buffer is decoded in one call, so hasError reports any invalid sequence anywhere
    // in it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        if (error) *error = QStringLiteral("The file is not valid UTF-8 text");
        return false;
    }
    // The decoder drops a leading byte order mark; lines end in CR LF, LF or CR.
    QString normalised = text;
    // CR LF has to be replaced before the bare CR, otherwise each CR LF would become two line
    // breaks and add an empty line.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    applyParameterLines(table, normalised.split(QLatin1Char('\n')));
    return true;
}

} // namespace pictavo
