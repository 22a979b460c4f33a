// Writes the word-processor templates that ship beside the program:
//   mkdocxtemplates <folder>    -> <folder>/kp.docx, <folder>/3x6.docx
#include "companycard.h"
#include "labels.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkdocxtemplates <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    try {
        WriteCompanyCardTemplate(folder + "/kp.docx");
        WriteLabelSheet3x6(folder + "/3x6.docx");
    } catch (const DocxError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
