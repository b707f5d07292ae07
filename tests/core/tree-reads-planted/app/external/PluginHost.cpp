// Copies the raw value into the caller's buffer, then returns its length.
int32_t value(const CTreeNode* n, void* buffer)
{
    n->getRaw(buffer);
    return n->valueLength();
}
