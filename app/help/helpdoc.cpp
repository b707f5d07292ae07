// Makes the operator's guide, a PDF, from its text source at build time:
//
//   oxlen_helpdoc GUIDE.txt OUT.pdf
//
// The first line is the title; a line that begins with "# " is a heading;
// lines that follow each other form one paragraph; a line that begins with
// "- " is an item of a list.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QStringList>
#include <QTextDocument>

#include <cstdio>

namespace {

QString paragraphs(const QStringList& lines)
{
    QString html;
    QString open;
    auto flush = [&] {
        if (!open.isEmpty())
            html += "<p>" + open.toHtmlEscaped() + "</p>";
        open.clear();
    };
    for (int i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty()) {
            flush();
        } else if (line.startsWith("# ")) {
            flush();
            html += "<h2>" + line.mid(2).toHtmlEscaped() + "</h2>";
        } else if (line.startsWith("- ")) {
            flush();
            open = QString::fromUtf8("\u2022 ") + line.mid(2);
        } else {
            open += (open.isEmpty() ? "" : " ") + line;
        }
    }
    flush();
    return html;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GUIDE.txt OUT.pdf\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
    if (lines.isEmpty() || lines[0].trimmed().isEmpty()) {
        std::fprintf(stderr, "%s: %s has no title line\n", argv[0], argv[1]);
        return 1;
    }
    QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
    pdf.setTitle(lines[0].trimmed());
    pdf.setCreator(QStringLiteral("OxlenME"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20)));
    QTextDocument document;
    document.setHtml("<h1>" + lines[0].trimmed().toHtmlEscaped() + "</h1>" + paragraphs(lines));
    document.print(&pdf);
    return 0;
}
