// Adds the node's integer to itself, reading it twice.
int32_t CTreeNode::first() const { return getInt() + this->getInt(); }
