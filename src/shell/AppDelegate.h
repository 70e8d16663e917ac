#pragma once

class AppDelegate
{
public:
    static int run(int argc, char *argv[]);
};
