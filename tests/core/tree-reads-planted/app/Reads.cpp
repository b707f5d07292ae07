// A raw read is refused; comments may name n->getInt() freely.
int32_t mask(const CTreeNode* n)
{
    return n->getInt();
}

std::string name(const CTreeNode* n)
{
    return n ? n->getText() : "";
}

double factor(const CTreeNode& node)
{
    return node.getDouble();
}

int64_t when(const CTreeNode* n)
{
    /* n->getInt64() in a block comment
       n->getText() on its second line */
    const char* text = "->getText() in a literal";
    return ox::int64Of(n, text[0]);
}
