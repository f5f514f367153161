// The master key in a real Secret Service through libsecret. These run only
// inside the "keyring" test (a private D-Bus session with a fresh
// gnome-keyring, which sets KVR_KEYRING_TEST), so they never touch the
// keyring of the person running the other tests; they skip where no Secret
// Service answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/secrets/keyring.hpp"
#include "secrets_test_support.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using secrets::Keyring;

class SecretsKeyringTest : public testing::KeyStoreTest {
protected:
    void SetUp() override {
        if (std::getenv("KVR_KEYRING_TEST") == nullptr) {
            GTEST_SKIP() << "runs in the keyring test (ctest -L keyring) only";
        }
        item_id_ = "test-" + std::to_string(::getpid());
        keyring_ = secrets::libsecret_keyring(item_id_);
        const auto probe = keyring_->lookup();
        if (probe.state == Keyring::State::Unavailable) {
            GTEST_SKIP() << "no Secret Service answered: " << probe.error;
        }
        // One that answers but cannot keep an item (no unlocked collection,
        // no way to prompt for one) is of no use here either.
        if (auto stored = keyring_->store(secrets::SecretText(std::string("probe"))); !stored) {
            GTEST_SKIP() << "the Secret Service keeps nothing: " << stored.error();
        }
        (void)keyring_->clear();
    }
    void TearDown() override {
        if (keyring_) (void)keyring_->clear();
    }

    std::string item_id_;
    std::unique_ptr<Keyring> keyring_;
};

TEST_F(SecretsKeyringTest, StoresLooksUpAndClearsTheItem) {
    EXPECT_EQ(keyring_->lookup().state, Keyring::State::Missing);
    ASSERT_TRUE(keyring_->store(secrets::SecretText(std::string(64, 'c'))).ok());
    auto found = keyring_->lookup();
    ASSERT_EQ(found.state, Keyring::State::Found);
    EXPECT_EQ(found.value.reveal(), std::string(64, 'c'));
    ASSERT_TRUE(keyring_->store(secrets::SecretText(std::string(64, 'd'))).ok());
    EXPECT_EQ(keyring_->lookup().value.reveal(), std::string(64, 'd')) << "stored again: replaced";
    ASSERT_TRUE(keyring_->clear().ok());
    EXPECT_EQ(keyring_->lookup().state, Keyring::State::Missing);
}

TEST_F(SecretsKeyringTest, KeysSavedUnderTheSecretServiceNeedNoFile) {
    secrets::ScopedProtector keyring_protector(secrets::make_system_protector(secrets::libsecret_keyring(item_id_)));
    ASSERT_TRUE(secrets::set_deepgram_key("keyringKey123").ok());
    EXPECT_FALSE(fs::exists(master_key_file())) << "the master key lives in the Secret Service";
    EXPECT_EQ(keyring_->lookup().state, Keyring::State::Found);
    {
        // A new process: a fresh protector finds the same master key.
        secrets::ScopedProtector again(secrets::make_system_protector(secrets::libsecret_keyring(item_id_)));
        auto k = secrets::load_deepgram_key();
        ASSERT_TRUE(k);
        EXPECT_EQ(k->reveal(), "keyringKey123");
    }
    // Without the Secret Service's item, nothing opens.
    ASSERT_TRUE(keyring_->clear().ok());
    secrets::ScopedProtector cleared(secrets::make_system_protector(secrets::libsecret_keyring(item_id_)));
    EXPECT_FALSE(secrets::has_deepgram_key());
    EXPECT_EQ(testing::slurp(log_file()).find("No Secret Service answered"), std::string::npos);
}

}  // namespace
}  // namespace kelvara
