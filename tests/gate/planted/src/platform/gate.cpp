// The gate itself takes paths by name.
int Open(const char* path) {
    return ::open(path, O_PATH | O_NOFOLLOW);
}
