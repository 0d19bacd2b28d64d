// Fake efibootmgr: keeps the boot variables as files in the efivars directory,
// named and laid out as efivarfs shows them (tests/efi_image.h), and prints
// the listing after every change: "BootOrder: " when that variable exists,
// then one line per Boot#### variable holding a load option, "Boot0003* label" ("  " in place of
// "* " for an inactive entry), with a TAB and the device path under -v.
//
// Options: -v/--verbose; -C/--create-only with -i/--iface IFACE and
// -L/--label LABEL (first free number, active, not added to the boot order,
// the interface's MAC address in the device path); -b/--bootnum XXXX with
// -B/--delete-bootnum (also drops the number from the boot order);
// -o/--bootorder XXXX,YYYY. A bad request changes nothing and exits non-zero.
//
// Like the other fakes, with ORVEL_FAKE_DIR set it appends each argument list
// to efibootmgr.calls (the count and a line feed, then each argument and a
// NUL), prints efibootmgr.out in place of doing anything when that file
// exists, and exits with the status in efibootmgr.status; a non-zero status
// without efibootmgr.out fails before anything changes. efibootmgr.create
// shapes the entry --create-only makes:
//   missing         listed, but the variable file is gone afterwards
//   empty           listed, with an empty variable file
//   pci-function-1  the interface sits at PCI function 1 (so the bytes in
//                   front of its MAC node differ)
// efibootmgr.listing, when it exists, is printed byte for byte in place of the
// listing, after the request was carried out as usual: lines no stored
// variable can give (a NUL byte in them, say) over a store that still acts.
// efibootmgr.delay holds a number of seconds: the call that finds it removes
// it and waits that long first, so only that call is slow (firmware whose
// variable store is slow to answer).

#include "efi_image.h"
#include "unique_fd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <getopt.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int exit_failure = 1;
constexpr int exit_no_variables = 2;

struct Request {
    bool verbose = false;
    bool create = false;
    bool delete_entry = false;
    std::string iface;
    std::string label;
    std::string bootnum;
    std::optional<std::string> bootorder;
};

// A request the fake refuses: exits with the message and changes nothing.
struct Refusal {
    std::string message;
};

std::string read_Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool write_Bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return static_cast<bool>(out);
}

bool is_File(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string get_Fake_File(const char* suffix)
{
    const char* dir = getenv("ORVEL_FAKE_DIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) + "/efibootmgr" + suffix : "";
}

void record_Call(int argc, char** argv)
{
    const std::string path = get_Fake_File(".calls");
    if (path.empty())
        return;
    std::string record = std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        record.append(argv[i], strlen(argv[i]) + 1);
    std::ofstream(path, std::ios::binary | std::ios::app) << record;
}

std::string get_Variable_Path(const std::string& name)
{
    return std::string(efi_variable_dir) + "/" + get_Variable_File_Name(name);
}

// "0005" -> 5; only four hexadecimal digits count.
std::optional<uint16_t> get_Boot_Number(const std::string& text)
{
    if (text.size() != 4)
        return std::nullopt;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

// Boot#### variables by number, their content as stored.
std::map<uint16_t, std::string> get_Boot_Variables()
{
    std::map<uint16_t, std::string> variables;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(efi_variable_dir), closedir);
    if (!dir)
        return variables;
    const std::string suffix = get_Variable_File_Name("");
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() != 8 + suffix.size() || name.compare(0, 4, "Boot") != 0 || name.substr(8) != suffix)
            continue;
        if (const std::optional<uint16_t> number = get_Boot_Number(name.substr(4, 4)))
            variables[*number] = read_Bytes(std::string(efi_variable_dir) + "/" + name);
    }
    return variables;
}

std::optional<std::vector<uint16_t>> get_Boot_Order()
{
    const std::string path = get_Variable_Path("BootOrder");
    if (!is_File(path))
        return std::nullopt;
    return get_Boot_Order_Of(read_Bytes(path));
}

void print_Bytes(const std::string& bytes) { fwrite(bytes.data(), 1, bytes.size(), stdout); }

void print_Listing(bool verbose)
{
    const std::string scripted = get_Fake_File(".listing");
    if (!scripted.empty() && is_File(scripted)) {
        print_Bytes(read_Bytes(scripted));
        return;
    }
    if (const std::optional<std::vector<uint16_t>> order = get_Boot_Order()) {
        std::string text;
        for (uint16_t number : *order)
            text += (text.empty() ? "" : ",") + get_Boot_Name(number).substr(4);
        printf("BootOrder: %s\n", text.c_str());
    }
    for (const auto& [number, variable] : get_Boot_Variables()) {
        // A variable that is not a load option (an empty one, say) is not listed.
        const std::optional<Load_Option> option = get_Load_Option_Of(variable);
        if (!option)
            continue;
        const bool active = (option->attributes & load_option_active) != 0;
        printf("%s%c %s", get_Boot_Name(number).c_str(), active ? '*' : ' ', option->label.c_str());
        if (verbose)
            printf("\t%s", option->device_path_text.c_str());
        printf("\n");
    }
}

Mac_Address get_Interface_Mac(const std::string& iface)
{
    Unique_Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    if (iface.size() >= sizeof request.ifr_name)
        throw Refusal{"interface name too long: " + iface};
    strncpy(request.ifr_name, iface.c_str(), sizeof request.ifr_name - 1);
    if (!sock.is_Valid() || ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0)
        throw Refusal{"cannot find interface " + iface};
    Mac_Address mac;
    memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return mac;
}

void set_Boot_Order(const std::vector<uint16_t>& order)
{
    if (!write_Bytes(get_Variable_Path("BootOrder"), get_Boot_Order_Variable(order)))
        throw Refusal{"cannot write BootOrder"};
}

std::string get_Create_Shape()
{
    const std::string path = get_Fake_File(".create");
    if (path.empty())
        return "";
    std::string shape = read_Bytes(path);
    while (!shape.empty() && isspace(static_cast<unsigned char>(shape.back())))
        shape.pop_back();
    if (!shape.empty() && shape != "missing" && shape != "empty" && shape != "pci-function-1")
        throw Refusal{"efibootmgr.create: unknown shape '" + shape + "'"};
    return shape;
}

// Returns the variable path of the new entry.
std::string create_Entry(const Request& request, const std::string& shape)
{
    if (request.iface.empty() || request.label.empty())
        throw Refusal{"--create-only here needs --iface and --label"};
    const Mac_Address mac = get_Interface_Mac(request.iface);
    const std::map<uint16_t, std::string> variables = get_Boot_Variables();
    uint16_t number = 0;
    while (variables.count(number) != 0)
        ++number;
    const uint8_t pci_function = shape == "pci-function-1" ? 1 : 0;
    const std::string option =
        get_Load_Option(load_option_active, request.label, get_Network_Device_Path(mac, pci_function));
    const std::string path = get_Variable_Path(get_Boot_Name(number));
    if (!write_Bytes(path, get_Variable(option)))
        throw Refusal{"cannot write " + path};
    return path;
}

void delete_Entry(const std::string& bootnum)
{
    const std::optional<uint16_t> number = get_Boot_Number(bootnum);
    if (!number)
        throw Refusal{"invalid boot number '" + bootnum + "'"};
    if (unlink(get_Variable_Path(get_Boot_Name(*number)).c_str()) != 0)
        throw Refusal{"Boot" + bootnum + " does not exist"};
    if (std::optional<std::vector<uint16_t>> order = get_Boot_Order()) {
        std::vector<uint16_t> kept;
        for (uint16_t entry : *order) {
            if (entry != *number)
                kept.push_back(entry);
        }
        if (kept != *order)
            set_Boot_Order(kept);
    }
}

// The whole order is checked before anything is written.
std::vector<uint16_t> get_Requested_Order(const std::string& text)
{
    std::vector<uint16_t> order;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string token =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<uint16_t> number = get_Boot_Number(token);
        if (!number)
            throw Refusal{"invalid BootOrder entry '" + token + "'"};
        for (uint16_t entry : order) {
            if (entry == *number)
                throw Refusal{"duplicate BootOrder entry " + token};
        }
        order.push_back(*number);
        if (comma == std::string::npos)
            return order;
        start = comma + 1;
    }
}

Request parse_Request(int argc, char** argv)
{
    static const option long_options[] = {
        {"verbose", no_argument, nullptr, 'v'},         {"create-only", no_argument, nullptr, 'C'},
        {"iface", required_argument, nullptr, 'i'},     {"label", required_argument, nullptr, 'L'},
        {"bootnum", required_argument, nullptr, 'b'},   {"delete-bootnum", no_argument, nullptr, 'B'},
        {"bootorder", required_argument, nullptr, 'o'}, {nullptr, 0, nullptr, 0},
    };
    Request request;
    opterr = 0;
    int choice;
    while ((choice = getopt_long(argc, argv, ":vCi:L:b:Bo:", long_options, nullptr)) != -1) {
        switch (choice) {
        case 'v':
            request.verbose = true;
            break;
        case 'C':
            request.create = true;
            break;
        case 'i':
            request.iface = optarg;
            break;
        case 'L':
            request.label = optarg;
            break;
        case 'b':
            request.bootnum = optarg;
            break;
        case 'B':
            request.delete_entry = true;
            break;
        case 'o':
            request.bootorder = optarg;
            break;
        default:
            throw Refusal{std::string("unsupported option ") + argv[optind - 1]};
        }
    }
    if (optind < argc)
        throw Refusal{std::string("unexpected argument ") + argv[optind]};
    if (request.delete_entry && request.bootnum.empty())
        throw Refusal{"--delete-bootnum needs --bootnum"};
    return request;
}

int run_Request(const Request& request)
{
    if (access(efi_variable_dir, F_OK) != 0) {
        fprintf(stderr, "EFI variables are not supported on this system.\n");
        return exit_no_variables;
    }
    const std::string shape = request.create ? get_Create_Shape() : "";
    std::vector<uint16_t> order;
    if (request.bootorder)
        order = get_Requested_Order(*request.bootorder);
    std::string created;
    if (request.create)
        created = create_Entry(request, shape);
    if (request.delete_entry)
        delete_Entry(request.bootnum);
    if (request.bootorder)
        set_Boot_Order(order);
    print_Listing(request.verbose);
    fflush(stdout);
    if (shape == "empty")
        write_Bytes(created, "");
    else if (shape == "missing")
        unlink(created.c_str());
    return 0;
}

void wait_Scripted_Delay()
{
    const std::string path = get_Fake_File(".delay");
    if (path.empty() || !is_File(path))
        return;
    const unsigned int seconds = static_cast<unsigned int>(atoi(read_Bytes(path).c_str()));
    unlink(path.c_str());
    sleep(seconds);
}

int get_Scripted_Status()
{
    const std::string path = get_Fake_File(".status");
    if (path.empty() || !is_File(path))
        return 0;
    return atoi(read_Bytes(path).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    record_Call(argc, argv);
    wait_Scripted_Delay();
    const int status = get_Scripted_Status();
    const std::string answer = get_Fake_File(".out");
    if (!answer.empty() && is_File(answer)) {
        print_Bytes(read_Bytes(answer));
        return status;
    }
    if (status != 0) {
        fprintf(stderr, "efibootmgr: scripted failure\n");
        return status;
    }
    try {
        return run_Request(parse_Request(argc, argv));
    } catch (const Refusal& refusal) {
        fprintf(stderr, "efibootmgr: %s\n", refusal.message.c_str());
        return exit_failure;
    }
}
