#include <server/WebEditServer.h>

#include <server/FileRequestHandler.h>
#include <server/MLogger.h>
#include <server/WebSocketRequestHandler.h>

#include <params/ParameterJobManager.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/ThreadPool.h>

#include <filesystem>
#include <fstream>

namespace Lumivex {

namespace {

std::optional<std::string> g_configFilePath;

class RequestHandlerFactory final : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
        // Exactly "/ws": a query string makes it a file request.
        if (request.getURI() == "/ws") return new WebSocketRequestHandler();
        return new FileRequestHandler();
    }
};

std::string currentDirectory() {
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

WebEditServerConfig& WebEditServerConfig::getInstance() {
    static WebEditServerConfig instance(g_configFilePath, currentDirectory());
    return instance;
}

WebEditServerConfig::WebEditServerConfig(const std::optional<std::string>& configFilePath, std::string baseDir) {
    values_["BaseDir"] = std::move(baseDir);
    values_["ServerRoot"] = ".";
    values_["ServerPort"] = "49152";
    values_["TimeoutSecondSend"] = "0";
    values_["TimeoutSecondReceive"] = "3600";
    readFile(configFilePath);
}

std::string& WebEditServerConfig::get(const std::string& key) { return values_[key]; }

void WebEditServerConfig::readFile(const std::optional<std::string>& path) {
    const std::string file = path ? *path : get("BaseDir") + "/webeditor.conf";
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string line, key, value;
    // Lines end at LF only: a CR stays in the line (and in a value that ends it).
    while (std::getline(in, line, '\n'))
        if (parseConfigLine(line, key, value)) values_[key] = value;
}

std::string WebEditServerConfig::documentRoot() { return get("BaseDir") + "/" + get("ServerRoot"); }

void WebEditServerConfig::applyExecutableFolder(const std::string& executableFolder, bool configFileFound) {
    get("BaseDir") = executableFolder;
    if (!configFileFound) get("ServerRoot") = "html";
}

std::string getDocumentRoot() { return WebEditServerConfig::getInstance().documentRoot(); }

std::unique_ptr<WebEditServer> WebEditServer::createForExecutableFolder(const std::string& executableFolder) {
    const std::string file = executableFolder + "/webeditor.conf";
    std::error_code ec;
    const bool found = std::filesystem::exists(file, ec);
    auto server = std::make_unique<WebEditServer>(found ? std::optional<std::string>(file) : std::nullopt);
    WebEditServerConfig::getInstance().applyExecutableFolder(executableFolder, found);
    return server;
}

PortScanner& PortScanner::getInstance() {
    static PortScanner instance;
    return instance;
}

PortScanner::PortScanner(uint16_t firstPort) {
    auto& log = MLogger::getInstance();
    for (uint32_t p = firstPort; p <= 65535; ++p) {
        const Poco::Net::SocketAddress loopback("127.0.0.1", static_cast<uint16_t>(p));
        // Ask first whether somebody answers: a listener that shares the port
        // through SO_REUSEPORT would otherwise let the bind test pass.
        try {
            Poco::Net::StreamSocket probe;
            probe.connect(loopback, Poco::Timespan(1, 0));
            log.logLine("Port " + std::to_string(p) + " is in use");
            probe.close();
            continue;
        } catch (const Poco::Exception&) {
            // Nobody answers: try to listen there.
        }
        try {
            Poco::Net::ServerSocket listener;
            listener.bind(loopback, true, false);
            listener.listen(64);
            listener.close();
        } catch (const Poco::Exception& e) {
            log.logException(e);
            continue;
        }
        port_ = static_cast<uint16_t>(p);
        return;
    }
}

const std::optional<std::string>& WebEditServer::configFilePath() { return g_configFilePath; }

WebEditServer::WebEditServer(std::optional<std::string> configFilePath) {
    // Client writes that fail are reported in the server's own log.
    ParameterJobManager::setLogSink([](const std::string& line) { MLogger::getInstance().logLine(line); });
    PortScanner::getInstance();
    g_configFilePath = std::move(configFilePath);
}

WebEditServer::~WebEditServer() { stop(); }

void WebEditServer::start() { startOnPort(PortScanner::getInstance().getPort()); }

bool WebEditServer::startOnPort(uint16_t port) {
    auto& log = MLogger::getInstance();
    try {
        stop();
        auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
        params->setMaxThreads(kMaxServerThreads);
        params->setMaxQueued(kMaxQueuedConnections);
        params->setTimeout(Poco::Timespan(kRequestTimeoutSeconds, 0));
        params->setKeepAliveTimeout(Poco::Timespan(5, 0));
        Poco::Net::ServerSocket socket;
        // Loopback only, and no SO_REUSEPORT: no other process may share the port.
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
        socket.listen(64);
        threads_ = std::make_unique<Poco::ThreadPool>(2, kMaxServerThreads, 60);
        httpServer_ = std::make_unique<Poco::Net::HTTPServer>(Poco::makeShared<RequestHandlerFactory>(), *threads_,
                                                              socket, params);
        httpServer_->start();
        servingPort_ = socket.address().port();
        return true;
    } catch (const Poco::Exception& e) {
        log.logException(e);
    } catch (const std::exception& e) {
        log.logLine(e.what());
    } catch (...) {
        log.logLine("system exception");
    }
    return false;
}

void WebEditServer::stop() {
    if (httpServer_) {
        // Stops accepting, then ends the open connections (WebSockets included).
        httpServer_->stopAll(true);
        httpServer_.reset();
    }
    if (threads_) {
        threads_->joinAll();
        threads_.reset();
    }
    servingPort_ = 0;
}

}  // namespace Lumivex
