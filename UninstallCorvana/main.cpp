#include "UninstallCorvana/Controller.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    ui::Application application(argc, argv);
    Controller controller;
    controller.awakeFromNib();
    return application.run();
}
