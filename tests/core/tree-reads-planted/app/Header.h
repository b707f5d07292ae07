/* True for a node with a nonzero 64-bit value; null gives false. */
inline bool flag(const CTreeNode* n) { return n && n->getInt64() != 0; }
