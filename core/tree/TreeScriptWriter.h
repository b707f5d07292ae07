// CTreeScriptWriter prints a subtree as tree script text: the start node's
// children and template, one tag per line, upper-case tags, one tab of
// indentation per level. Quotes inside names, comments and string values are
// doubled so the reader gets them back. RAW values print without content;
// doubles print with six decimals.
#pragma once

#include "core/data/ByteBuffer.h"

class CTreeNode;

class CTreeScriptWriter {
public:
    // Writes the script of start's children and template into the output
    // (replacing what was there); the caller holds the tree lock. False when memory ran out; the output then
    // holds the lines written so far and the failure is traced.
    bool writeNode(const CTreeNode* start);

    // The text, ended by a NUL (an empty text before the first write).
    const char* text() const;
    // Length of the text without its NUL.
    int length() const;
    // The output buffer: the text and its final NUL.
    const CByteBuffer& buffer() const { return m_output; }

private:
    bool printLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool printQuotedLine(const char* indent, const char* tag, const char* text);

    CByteBuffer m_output;
};
