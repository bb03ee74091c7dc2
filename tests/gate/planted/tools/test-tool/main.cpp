// A test tool the exceptions name.
int main() {
    std::ofstream("emulator.log") << "started";
}
