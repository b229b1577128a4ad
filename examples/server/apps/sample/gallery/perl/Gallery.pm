package Gallery;
1;
