// Every way of taking a path by its name that the check knows, one to a line, and calls that
// only look alike.
void Planted() {
    int fd = open("Setting.ini", O_RDONLY);
    FILE* trace = std::fopen("trace.log", "a");
    int book = ::openat(AT_FDCWD, "IPRecord.dat", O_RDONLY);
    ::unlink("AlarmData.dat");
    std::ofstream settings("Setting.ini");
    std::filesystem::create_directory("BMP");
    fs::rename("a.qrn", "b.qrn");
    QFile ctrl("CtrlFile.ini");
    QImage skin(QString("BMP/LOGIN/login_0.bmp"));
    // open("a comment calls nothing");
    m_socket.open(port);
    values.erase(std::remove(values.begin(), values.end(), 0), values.end());
    int made = ::openat(folder, "x.qrn", O_RDWR | O_CREAT | O_EXCL);
    QFileDialog dialog;
}
