// Reads the integer directly from n, which must not be null.
int32_t read(const CTreeNode* n) { return n->getInt(); }
