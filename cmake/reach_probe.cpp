// The whole program of a room's reach probe (cmake/reach.cmake): the room's
// objects are linked in whole around it, so that every symbol they use
// must come from the rooms they declare.
int main()
{
    return 0;
}
