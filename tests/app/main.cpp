#include <QApplication>
#include <QString>
#include <gtest/gtest.h>

#ifdef VIEWER_REPORT_CHILD
// In tst_report.cpp: a case that shows the real error report and ends the process.
int runReportChild(const QString &how);
#endif

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
#ifdef VIEWER_REPORT_CHILD
    if (argc == 3 && qstrcmp(argv[1], "--report-child") == 0)
        return runReportChild(QString::fromLocal8Bit(argv[2]));
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
