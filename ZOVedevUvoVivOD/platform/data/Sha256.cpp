/*
 * Computes SHA-256 through libcrypto's digest calls, resolved once with dlopen, or through
 * QCryptographicHash when they cannot be loaded. m_context being non-null selects the library path
 * in addData, result and the destructor; otherwise m_fallback is used. ofFile feeds a whole file
 * through one instance in 1 MiB reads.
 */
#include "data/Sha256.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <vector>

namespace olbra {

// The few calls of the library's digest interface, found once; all or none.
struct Sha256::Library {
    void *(*newContext)() = nullptr;
    void (*freeContext)(void *) = nullptr;
    const void *(*sha256)() = nullptr;
    int (*init)(void *, const void *, void *) = nullptr;
    int (*update)(void *, const void *, size_t) = nullptr;
    int (*finish)(void *, unsigned char *, unsigned int *) = nullptr;

    static const Library *get()
    {
        // A function-local static, so the loading happens once even with several threads.
        static const Library library = [] {
            Library found;
            void *handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return found;
            const auto symbol = [handle](auto &target, const char *name) {
                target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(::dlsym(handle, name));
                return target != nullptr;
            };
            // One missing symbol discards all of them, so a Library is either complete or empty.
            if (!(symbol(found.newContext, "EVP_MD_CTX_new") && symbol(found.freeContext, "EVP_MD_CTX_free")
                  && symbol(found.sha256, "EVP_sha256") && symbol(found.init, "EVP_DigestInit_ex")
                  && symbol(found.update, "EVP_DigestUpdate") && symbol(found.finish, "EVP_DigestFinal_ex")))
                return Library();
            return found;
        }();
        // newContext stands for the whole set, given the all-or-none rule above.
        return library.newContext ? &library : nullptr;
    }
};

Sha256::Sha256()
{
    if (const Library *library = Library::get()) {
        m_context = library->newContext();
        // The digest calls report success as 1; on any failure the context is freed and the Qt
        // fallback takes over.
        if (m_context && library->init(m_context, library->sha256(), nullptr) == 1)
            return;
        if (m_context)
            library->freeContext(m_context);
        m_context = nullptr;
    }
    m_fallback = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
}

Sha256::~Sha256()
{
    // A non-null context implies the library was found, so get() is not null here.
    if (m_context)
        Library::get()->freeContext(m_context);
}

void Sha256::addData(const char *data, qsizetype size)
{
    if (m_context)
        Library::get()->update(m_context, data, static_cast<size_t>(size));
    else
        m_fallback->addData(QByteArrayView(data, size));
}

QByteArray Sha256::result()
{
    if (!m_context)
        return m_fallback->result();
    // Sized for SHA-256's 32 bytes; left(length) keeps what finish reported, which is empty if it
    // never set length.
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    Library::get()->finish(m_context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    return digest.left(static_cast<qsizetype>(length));
}

QByteArray Sha256::ofFile(int fd)
{
    Sha256 hash;
    std::vector<char> buffer(1024 * 1024);
    for (off_t offset = 0;;) {
        // pread takes an explicit offset, so the descriptor's file position is neither used nor
        // moved.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        // Retried at the same offset, so no bytes are skipped.
        if (got < 0 && errno == EINTR)
            continue;
        // errno is left as pread set it.
        if (got < 0)
            return {};
        if (got == 0)
            return hash.result();
        hash.addData(buffer.data(), got);
        offset += got;
    }
}

} // namespace olbra
