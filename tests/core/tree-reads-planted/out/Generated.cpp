// Returns the node's integer by a direct read; n must not be null.
int32_t generated(const CTreeNode* n) { return n->getInt(); }
