// Which controller profile a model gets, and what the product's table holds.

#include "common/test_profiles.h"
#include "core/controller_profile.h"
#include "core/forced_update.h"

#include <QTest>

using namespace qz;

class TstControllerProfile : public QObject {
    Q_OBJECT
private slots:
    void modelChoosesProfile_data();
    void modelChoosesProfile();
    void productTableHoldsTodaysController();
};

void TstControllerProfile::modelChoosesProfile_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("named");
    QTest::newRow("first model") << "QZA-4411" << 0 << true;
    QTest::newRow("second model") << "QZA-4410" << 0 << true;
    QTest::newRow("larger controller") << "QZB-8800" << 1 << true;
    QTest::newRow("blanks around it") << " QZB-8800 " << 1 << true;
    // A model no row names is flashed as today's controller.
    QTest::newRow("unknown model") << "QZC-1000" << 0 << false;
    QTest::newRow("other case") << "qzb-8800" << 0 << false;
    QTest::newRow("blank controller") << "        " << 0 << false;
    QTest::newRow("nothing read") << "" << 0 << false;
}

void TstControllerProfile::modelChoosesProfile()
{
    QFETCH(QString, model);
    QFETCH(int, row);
    QFETCH(bool, named);
    QCOMPARE(&profileForModel(model, test::kTestProfiles), &test::kTestProfiles[std::size_t(row)]);
    QCOMPARE(hasProfileForModel(model, test::kTestProfiles), named);
    // The product's table has today's controller only: every model gets it.
    QCOMPARE(&profileForModel(model), &kControllerProfiles[0]);
}

void TstControllerProfile::productTableHoldsTodaysController()
{
    const ControllerProfile& p = defaultControllerProfile();
    QCOMPARE(&p, &kControllerProfiles[0]);
    QCOMPARE(p.blockCount, 512);
    QCOMPARE(p.blockSize, 256);
    QCOMPARE(p.maxFileLength(), qint64(131120));
    QCOMPARE(p.versionOffsets, (std::array<int, 3>{33, 35, 37}));
    QCOMPARE(p.updateRates.size(), kUpdateBaudRates.size());
    QCOMPARE(p.updateRates.data(), kUpdateBaudRates.data());
    // The forced update offers the models the table names, in its order.
    QCOMPARE(forcedUpdateModels(), QStringList({"QZA-4411", "QZA-4410"}));
    QCOMPARE(forcedUpdateModels(test::kTestProfiles), QStringList({"QZA-4411", "QZA-4410", "QZB-8800"}));
    QCOMPARE(largestBlockCount(test::kTestProfiles), 1024);
    QCOMPARE(largestFileLength(test::kTestProfiles), qint64(48 + 262144));
}

QTEST_GUILESS_MAIN(TstControllerProfile)
#include "tst_controller_profile.moc"
